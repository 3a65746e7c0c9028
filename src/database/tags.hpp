// Statements of the tags and note_tags tables. Every function runs on a connection the caller has
// locked and holds no state; names arrive already trimmed and checked by the commands.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "error.hpp"
#include "models/library.hpp"

namespace lorewell::database {

// Inserts the tag and returns it as stored (note_count 0); a taken name is the UNIQUE error.
Result<Tag> insert_tag(sqlite::Connection& conn, std::string_view name, std::optional<std::string_view> color);
// Every tag with its count of live notes, most used first, then by name.
Result<std::vector<Tag>> list_tags(sqlite::Connection& conn);
// NotFound "标签 {} 不存在" when no tag has the id.
Result<void> rename_tag(sqlite::Connection& conn, std::int64_t id, std::string_view name);
// Removes the tag and its pairs in one transaction; NotFound "标签 {} 不存在" leaves everything.
Result<void> delete_tag(sqlite::Connection& conn, std::int64_t id);
// An existing pair stays; an unknown note or tag is the foreign-key error.
Result<void> add_tag_to_note(sqlite::Connection& conn, std::int64_t note_id, std::int64_t tag_id);
Result<void> remove_tag_from_note(sqlite::Connection& conn, std::int64_t note_id, std::int64_t tag_id);
// The note's tags by name, each with its count of live notes.
Result<std::vector<Tag>> note_tags(sqlite::Connection& conn, std::int64_t note_id);
// One page of the live notes that carry the tag, most recently updated first, with their total.
Result<PageResult> list_notes_by_tag(sqlite::Connection& conn, std::int64_t tag_id, const Paging& paging);

}  // namespace lorewell::database
