/*
 * Turns a request path into a file below a root folder and reads it whole, with its content type.
 * ReadStaticFile checks the path segment by segment, then picks the type, then resolves links and
 * checks the real location, and only then reads. Each refusal gives the same empty result, so a
 * caller cannot tell a forbidden path from an absent file.
 */
#include "host/static_files.h"

#include <fstream>
#include <iterator>
#include <system_error>

namespace ifhost {
namespace {

namespace fs = std::filesystem;

// The dashboard's files are small; anything larger is not one of them.
constexpr std::uintmax_t kMaxFileBytes = std::uintmax_t{16} << 20;

bool IsSafeSegment(std::string_view segment) {
  // "." and ".." would climb; other hidden names (.git, editor files) are not served.
  if (segment.empty() || segment.front() == '.') return false;
  for (char c : segment) {
    // A NUL would end the name early once it reaches the operating system as a C string.
    if (c == '\0' || c == '\\') return false;
  }
  return true;
}

// `inner` lies within `root` (both canonical).
bool IsWithin(const fs::path& root, const fs::path& inner) {
  // Comparing whole path elements keeps /srv/www2 from passing as a part of /srv/www, which a
  // comparison of string prefixes would allow.
  auto r = root.begin();
  auto i = inner.begin();
  for (; r != root.end(); ++r, ++i) {
    if (i == inner.end() || *r != *i) return false;
  }
  return true;
}

std::optional<std::string> ReadWhole(const fs::path& file) {
  std::error_code ec;
  if (!fs::is_regular_file(file, ec)) return std::nullopt;
  const std::uintmax_t size = fs::file_size(file, ec);
  if (ec || size > kMaxFileBytes) return std::nullopt;
  std::ifstream in(file, std::ios::binary);
  if (!in) return std::nullopt;
  // Stream buffer iterators take the raw bytes, whitespace included.
  std::string body((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return std::nullopt;
  return body;
}

}  // namespace

const char* StaticContentType(const fs::path& file) {
  static constexpr struct {
    std::string_view extension;
    const char* type;
  } kTypes[] = {
      {".html", "text/html; charset=utf-8"},
      {".css", "text/css; charset=utf-8"},
      {".js", "text/javascript; charset=utf-8"},
      {".mjs", "text/javascript; charset=utf-8"},
      {".json", "application/json; charset=utf-8"},
      {".svg", "image/svg+xml"},
      {".png", "image/png"},
      {".ico", "image/x-icon"},
      {".txt", "text/plain; charset=utf-8"},
  };
  // The comparison is case-sensitive, so "a.HTML" has no type and is not served.
  const std::string extension = file.extension().string();
  for (const auto& known : kTypes) {
    if (known.extension == extension) return known.type;
  }
  return nullptr;
}

std::optional<StaticFile> ReadStaticFile(const fs::path& root, std::string_view path) {
  if (root.empty() || path.empty() || path.front() != '/') return std::nullopt;
  fs::path relative;
  std::string_view rest = path.substr(1);
  while (!rest.empty()) {
    const std::size_t slash = rest.find('/');
    const std::string_view segment = rest.substr(0, slash);
    // Empty segments are refused as well, so "/a//b.css" finds nothing.
    if (!IsSafeSegment(segment)) return std::nullopt;
    relative /= std::string(segment);
    if (slash == std::string_view::npos) break;
    rest.remove_prefix(slash + 1);
    if (rest.empty()) relative /= "";  // a trailing slash names the folder
  }
  // "/" leaves the path empty, and "/docs/" leaves it without a file name, so it becomes
  // docs/index.html. "/docs" has no extension and is refused below.
  if (relative.empty() || !relative.has_filename()) relative /= "index.html";

  const char* type = StaticContentType(relative);
  if (type == nullptr) return std::nullopt;
  std::error_code ec;
  const fs::path base = fs::canonical(root, ec);
  if (ec) return std::nullopt;
  // Resolving links needs an existing file, so an absent one ends here with an error.
  const fs::path file = fs::canonical(base / relative, ec);
  if (ec || !IsWithin(base, file)) return std::nullopt;  // a link may point elsewhere
  std::optional<std::string> body = ReadWhole(file);
  if (!body) return std::nullopt;
  return StaticFile{std::move(*body), type};
}

// No root or extension check applies here: the caller answers for both the path and the type.
std::optional<StaticFile> ReadNamedFile(const fs::path& file, const char* content_type) {
  std::optional<std::string> body = ReadWhole(file);
  if (!body) return std::nullopt;
  return StaticFile{std::move(*body), content_type};
}

}  // namespace ifhost
