// Statements of the folder tree. Each function takes the connection's lock itself and holds it
// for all its statements. Names are stored trimmed; callers check them for emptiness.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "database/notes.hpp"
#include "models/library.hpp"

namespace lorewell::database {

// Inserts the folder and answers it as stored (sort_order 0, no children, no notes).
Result<Folder> insert_folder(DbMutex& db, std::string_view name, std::optional<std::int64_t> parent_id);
// NotFound "文件夹 {} 不存在" when no folder has the id.
Result<void> rename_folder(DbMutex& db, std::int64_t id, std::string_view name);
// Refuses a folder with a child folder or a live note (InvalidInput); NotFound for an unknown id.
Result<void> delete_folder(DbMutex& db, std::int64_t id);
// The whole tree from the top level; siblings by sort_order, then name.
Result<std::vector<Folder>> list_folder_tree(DbMutex& db);
// Moves the folder under the new parent (none: top level), refusing the folder itself and its
// descendants. The walk up the tree stops at a cycle that a stored tree may hold.
Result<void> move_folder(DbMutex& db, std::int64_t id, std::optional<std::int64_t> new_parent_id);
// Gives each listed folder its position in the list as sort_order, all or nothing.
Result<void> reorder_folders(DbMutex& db, std::span<const std::int64_t> ordered_ids);

}  // namespace lorewell::database
