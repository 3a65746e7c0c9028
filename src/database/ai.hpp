// Statements of the AI tables: ai_models, ai_conversations and ai_messages, and the two note
// queries of chat retrieval. The functions over DbMutex take the connection's lock themselves
// and hold it for their own statements only; callers must not hold it. The retrieval queries run
// on a connection the caller holds: retrieval's own read-only one, or the locked main one.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "database/notes.hpp"
#include "database/rows.hpp"
#include "models/inputs.hpp"
#include "models/library.hpp"
#include "state.hpp"

namespace lorewell::database {

// The default model first, then the others from the oldest; keys included.
Result<std::vector<AiModel>> list_ai_models(DbMutex& db);
// Inserts a model (never the default) and returns its id.
Result<std::int64_t> insert_ai_model(DbMutex& db, const AiModelInput& input);
// Writes all five fields; an absent key clears the stored one. A missing id changes nothing.
Result<void> update_ai_model(DbMutex& db, std::int64_t id, const AiModelInput& input);
// Its conversations and their messages go with it.
Result<void> delete_ai_model(DbMutex& db, std::int64_t id);
// Makes the model the only default, in one transaction. An id without a model fails with
// "模型 {} 不存在" and leaves the default as it was.
Result<void> set_default_ai_model(DbMutex& db, std::int64_t id);
// One row required: no row is the no-rows database error.
Result<AiModel> get_ai_model(DbMutex& db, std::int64_t id);
Result<AiModel> get_default_ai_model(DbMutex& db);

// Most recently changed first.
Result<std::vector<AiConversation>> list_ai_conversations(DbMutex& db);
// A model id without a model fails with the foreign-key error.
Result<AiConversation> insert_ai_conversation(DbMutex& db, std::string_view title, std::int64_t model_id);
Result<void> delete_ai_conversation(DbMutex& db, std::int64_t id);
// Title unchanged (may be empty); a missing id is no error.
Result<void> rename_ai_conversation(DbMutex& db, std::int64_t id, std::string_view title);
// Custom "对话 {} 不存在" when no conversation has the id.
Result<void> update_ai_conversation_model(DbMutex& db, std::int64_t id, std::int64_t model_id);
// The id of the conversation's model; an unknown conversation is the no-rows error.
Result<std::int64_t> get_conversation_model_id(DbMutex& db, std::int64_t conversation_id);
// Sets the title of a conversation that still has the default title; others keep theirs.
Result<void> title_untitled_conversation(DbMutex& db, std::int64_t conversation_id, std::string_view title);
// Moves updated_at to now; a missing id is no error.
Result<void> touch_ai_conversation(DbMutex& db, std::int64_t conversation_id);

// Inserts the message and reads it back, under one hold of the lock.
Result<AiMessage> insert_ai_message(DbMutex& db, std::int64_t conversation_id, std::string_view role,
                                    std::string_view content, const std::optional<std::string>& references);
// Oldest first; rows of the same second in insertion order. A row that fails to read fails all.
Result<std::vector<AiMessage>> query_ai_messages(DbMutex& db, std::int64_t conversation_id);
Result<void> delete_ai_message(DbMutex& db, std::int64_t message_id);

// Counts how many of the caller's terms a note's title and content hold.
using HitCounter = std::function<int(std::string_view title, std::string_view content)>;

// One pass over the notes not in the trash: the `limit` notes with the most hits (at least one),
// then the most recently updated, the one read first among equals. Rows that fail to read are
// skipped and a failing step ends the list. Fails only when the statement cannot be prepared.
// REQUIRES: the connection is held by the caller alone.
Result<std::vector<RetrievalRow>> query_notes_by_hits(sqlite::Connection& conn, const HitCounter& hits,
                                                      std::size_t limit);
// The same rows in the same order, the notes cut by id into one part per connection and the parts
// scanned at once, each on a thread of its own; `hits` is called from all of them. REQUIRES: at
// least one connection, every one held by the caller alone and on the same database.
Result<std::vector<RetrievalRow>> query_notes_by_hits(std::span<sqlite::Connection> conns, const HitCounter& hits,
                                                      std::size_t limit);
// The same rows as query_notes_by_hits for these terms (those `hits` counts), found through the
// substring index: only the notes that may hold a term are read, those that may hold the most
// first, until no note left can enter the list. None when the index cannot answer (not built for
// this file, a term it cannot narrow); the caller then scans. REQUIRES: the connection is held by
// the caller alone.
Result<std::optional<std::vector<RetrievalRow>>> query_notes_by_pieces(sqlite::Connection& conn,
                                                                       const std::vector<std::string>& terms,
                                                                       const HitCounter& hits, std::size_t limit);
// How many parts chat retrieval scans at once: half the processor's threads, at most four.
std::size_t retrieval_parts();
// `count` read-only connections of chat retrieval, opened when there are fewer or the database
// file was replaced since; fewer, or none, when they cannot be opened. REQUIRES: the reader's
// lock is held.
std::span<sqlite::Connection> retrieval_connections(AppState::Reader& reader, const std::filesystem::path& data_dir,
                                                    std::size_t count);
// Notes not in the trash that the full-text index matches, by rank; at most `limit`.
// REQUIRES: the lock is held.
Result<std::vector<RetrievalRow>> query_notes_by_match(sqlite::Connection& conn, std::string_view match,
                                                       std::int64_t limit);

}  // namespace lorewell::database
