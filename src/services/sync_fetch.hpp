// The downloads of a pull: the preview's file is the one the pull imports. A preview keeps the
// snapshot it downloaded in the data directory (one at a time in the process);
// the pull that follows asks the server for the snapshot's version and imports the kept file when
// the server still holds those very bytes, so a pull downloads once. A snapshot replaced on the
// server in between is downloaded anew and never imported unasked: the pull is refused and the new
// file is kept for the question asked again. Thread-safe; the file goes with its last holder.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "models/sync.hpp"
#include "services/sync.hpp"
#include "services/webdav.hpp"
#include "state.hpp"

namespace lorewell::services::sync {

inline constexpr std::string_view kChangedSincePreview =
    "云端快照在确认之前已被更新，本次未拉取，请重新拉取并确认新的内容";

struct FetchedSnapshot {
  TempFile file;
  std::string url;                // the snapshot's address
  webdav::RemoteVersion version;  // its tag is empty when not known
};

// The manifest of the folder's snapshot `name` (read_remote_manifest's errors), from the kept file
// when the server still holds it, else from a new download, which is then kept in its place.
Result<SyncManifest> preview_snapshot(AppState& state, const webdav::WebDavClient& client, std::string_view name);

// The file a pull of `name` imports: the kept one when the server still holds it, else a new
// download; Custom kChangedSincePreview when the kept one is of this name and the server's bytes
// differ from it. Takes the kept file whatever its name.
Result<std::shared_ptr<FetchedSnapshot>> fetch_for_pull(AppState& state, const webdav::WebDavClient& client,
                                                        std::string_view name);

}  // namespace lorewell::services::sync
