// Which library the documentation rows being declared belong to, for the lookup of their
// sources in that library's own folder.
#pragma once

#include <string>

namespace qv {

// While it lives, the documentation rows declared belong to this library (its name, and the
// file it is loaded from when given). A null keeps what an enclosing scope set.
class meta_library_scope {
  public:
    meta_library_scope(const char* library, const char* file);
    ~meta_library_scope();
    meta_library_scope(const meta_library_scope&) = delete;
    meta_library_scope& operator=(const meta_library_scope&) = delete;

  private:
    std::string saved_library_;
    std::string saved_file_;
};

}  // namespace qv
