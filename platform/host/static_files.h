// The dashboard's files as `ifhost serve` answers them: a request path resolved
// inside one folder, read from disk on every request (an edited file is served at
// once, and nothing is cached that could go stale).
#ifndef IFHEDGE_HOST_STATIC_FILES_H_
#define IFHEDGE_HOST_STATIC_FILES_H_

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace ifhost {

struct StaticFile {
  std::string body;
  const char* content_type = nullptr;
};

// The content type the server gives a file by its extension; null for a file it
// does not serve.
[[nodiscard]] const char* StaticContentType(const std::filesystem::path& file);

// The file that the request path `path` (decoded, starting with "/") names under
// `root`: "/" and a path ending in "/" name its index.html. Nullopt when there is no
// such regular file, or when the path would leave `root` ("..", a hidden segment, a
// symbolic link pointing outside), or when its type is not served.
[[nodiscard]] std::optional<StaticFile> ReadStaticFile(const std::filesystem::path& root,
                                                       std::string_view path);

// One file named by the configuration (Chart.js), served as `content_type`.
[[nodiscard]] std::optional<StaticFile> ReadNamedFile(const std::filesystem::path& file,
                                                      const char* content_type);

}  // namespace ifhost

#endif  // IFHEDGE_HOST_STATIC_FILES_H_
