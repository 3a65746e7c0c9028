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
    // The dashboard's word total, summed without reading the notes themselves.
    {"idx_notes_live_words", "CREATE INDEX IF NOT EXISTS idx_notes_live_words ON notes(is_deleted, word_count)"},
};

}  // namespace

std::span<const ExtraIndex> extra_indexes() { return kExtraIndexes; }

void ensure_extra_indexes(sqlite::Connection& conn) {
  for (const auto& index : kExtraIndexes)
    if (auto made = conn.execute_batch(index.create_sql); !made)
      log::warn(schema::kLogTarget, "创建索引 {} 失败: {}", index.name, made.error().message);
}

}  // namespace lorewell::database
