#include "database/extra_indexes.hpp"

#include "database/schema.hpp"
#include "util/log.hpp"

namespace lorewell::database {

namespace {

constexpr ExtraIndex kExtraIndexes[] = {
    // The order of every note list: pages are read from the index in order, the notes before a
    // deep page are skipped without reading their rows, and the count of today's changes is a
    // range of it.
    {"idx_notes_list_order",
     "CREATE INDEX IF NOT EXISTS idx_notes_list_order ON notes(is_deleted, updated_at DESC, id DESC)"},
    // The dashboard's word total, summed without reading the notes themselves. The id comes
    // before the count so that the live ids, which the tag counts also read from here, come in
    // id order: in any other order each one's tag lookup lands somewhere else in the tags index.
    {"idx_notes_live_word_count",
     "CREATE INDEX IF NOT EXISTS idx_notes_live_word_count ON notes(is_deleted, id, word_count)"},
    // The writing trend: the notes changed since a day, grouped by day with their words, read
    // from the index alone. After an import most of the library lies in that range.
    {"idx_notes_updated_words",
     "CREATE INDEX IF NOT EXISTS idx_notes_updated_words ON notes(updated_at, is_deleted, word_count)"},
};

}  // namespace

std::span<const ExtraIndex> extra_indexes() { return kExtraIndexes; }

void ensure_extra_indexes(sqlite::Connection& conn) {
  for (const auto& index : kExtraIndexes)
    if (auto made = conn.execute_batch(index.create_sql); !made)
      log::warn(schema::kLogTarget, "创建索引 {} 失败: {}", index.name, made.error().message);
}

}  // namespace lorewell::database
