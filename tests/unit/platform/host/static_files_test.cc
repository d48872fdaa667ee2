// The dashboard's files by request path: what a path names inside the folder, and
// every way a path could reach a file outside it or one that is not to be served.
#include "host/static_files.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>

#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using ifhost::ReadNamedFile;
using ifhost::ReadStaticFile;
using ifhost::StaticContentType;

class StaticFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = outer_.path() / "dashboard";
    fs::create_directories(root_ / "js");
    fs::create_directories(root_ / "views");
    Put("index.html", "<!doctype html>");
    Put("app.css", "body{}");
    Put("js/main.js", "export {}");
    Put("views/index.html", "views");
    Put(".hidden.html", "hidden");
    Put("notes.conf", "not served");
    outer_.Write("outside.html", "outside");
    fs::create_symlink(outer_.path() / "outside.html", root_ / "escape.html");
    fs::create_symlink(root_ / "app.css", root_ / "alias.css");
  }

  void Put(const std::string& name, const std::string& body) const {
    outer_.Write("dashboard/" + name, body);
  }

  TempDir outer_;
  fs::path root_;
};

TEST_F(StaticFiles, PathsNameFilesInsideTheFolder) {
  const struct {
    const char* path;
    const char* body;
    const char* type;
  } cases[] = {
      {"/", "<!doctype html>", "text/html; charset=utf-8"},
      {"/index.html", "<!doctype html>", "text/html; charset=utf-8"},
      {"/app.css", "body{}", "text/css; charset=utf-8"},
      {"/js/main.js", "export {}", "text/javascript; charset=utf-8"},
      {"/views/", "views", "text/html; charset=utf-8"},
      // A link that stays inside is the file it names.
      {"/alias.css", "body{}", "text/css; charset=utf-8"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    const auto file = ReadStaticFile(root_, c.path);
    ASSERT_TRUE(file.has_value());
    EXPECT_EQ(file->body, c.body);
    EXPECT_STREQ(file->content_type, c.type);
  }
}

TEST_F(StaticFiles, NothingOutsideOrHiddenOrUnservedIsRead) {
  for (const char* path : {
           "/../outside.html",       // climbs out
           "/js/../app.css",         // climbs, even to a file inside
           "/./app.css",
           "//app.css",              // an empty segment
           "/escape.html",           // a link that points outside
           "/.hidden.html",          // hidden names are not served
           "/notes.conf",            // a type the server does not serve
           "/views",                 // a folder without its slash has no type
           "/missing.html",
           "/js\\main.js",
           "app.css",                // not a request path
           "",
       }) {
    SCOPED_TRACE(path);
    EXPECT_FALSE(ReadStaticFile(root_, path).has_value());
  }
  EXPECT_FALSE(ReadStaticFile(outer_.path() / "no-such-folder", "/").has_value());
  EXPECT_FALSE(ReadStaticFile(fs::path(), "/index.html").has_value());
  const std::string with_nul("/app.css\0.html", 14);
  EXPECT_FALSE(ReadStaticFile(root_, with_nul).has_value());
}

TEST_F(StaticFiles, NamedFileIsReadAsItsGivenType) {
  const auto chart = ReadNamedFile(root_ / "js/main.js", "text/javascript; charset=utf-8");
  ASSERT_TRUE(chart.has_value());
  EXPECT_EQ(chart->body, "export {}");
  EXPECT_FALSE(ReadNamedFile(root_ / "missing.js", "text/javascript").has_value());
  EXPECT_FALSE(ReadNamedFile(root_ / "js", "text/javascript").has_value());  // a folder
  EXPECT_EQ(StaticContentType("x.exe"), nullptr);
  EXPECT_STREQ(StaticContentType("logo.svg"), "image/svg+xml");
}

}  // namespace
