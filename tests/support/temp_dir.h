// A fresh folder for a test's files, removed with all it holds when the holder goes.
#pragma once

#include <string>
#include <string_view>

namespace safeurl::testing_support {

class TempDir {
 public:
  // Makes "<system temp folder>/<prefix>XXXXXX"; throws std::runtime_error when it cannot.
  explicit TempDir(std::string_view prefix);
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }
  // path() + "/" + name.
  std::string file(std::string_view name) const;

 private:
  std::string path_;
};

}  // namespace safeurl::testing_support
