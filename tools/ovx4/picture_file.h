// Writing finished pictures (whole files in memory) to disk.
#pragma once

#include <string>

namespace ovx4tool {

// Writes bytes to path, replacing a file of that name: they go to path + ".part" first and are
// renamed into place, so a reader never sees half a file. Neither name is followed if it is a
// symbolic link. False with *error set on failure.
bool ReplaceFile(const std::string& path, const std::string& bytes, std::string* error);

// A folder in which files are only ever created, never replaced: a name that is taken (by a
// file, a folder or a symbolic link, which is never followed) is left alone and reported.
class NewFilesFolder {
  public:
    enum class Result { kWritten, kTaken, kFailed };

    NewFilesFolder() = default;
    ~NewFilesFolder();
    NewFilesFolder(const NewFilesFolder&) = delete;
    NewFilesFolder& operator=(const NewFilesFolder&) = delete;

    // Opens the folder (which must exist). False with *error set on failure.
    bool Open(const std::string& path, std::string* error);
    const std::string& Path() const { return path_; }
    // The folder's path joined with name.
    std::string PathOf(const std::string& name) const;

    // Creates the file `name` (no folder separators) in the folder with these bytes. kTaken:
    // the name exists, nothing was changed. kFailed: *error says why; a file that was created
    // but could not be written whole is removed again.
    Result Create(const std::string& name, const std::string& bytes, std::string* error);

  private:
    std::string path_;
    int fd_ = -1;
};

}  // namespace ovx4tool
