// A folder of its own for one test, made under the system's temporary folder with a name
// that no other test run, in this process or another, can be given at the same time.
#pragma once

#include <filesystem>
#include <string>

class temp_folder {
   public:
    // Makes a new folder whose name starts with `prefix`. path() is empty when the system
    // refused; the test then fails on its first use of the folder.
    explicit temp_folder(const std::string& prefix);
    // Removes the folder and all it holds, and nothing else: links inside are removed, never
    // followed.
    ~temp_folder();
    temp_folder(const temp_folder&) = delete;
    temp_folder& operator=(const temp_folder&) = delete;

    [[nodiscard]] const std::filesystem::path& path() const { return path_; }

   private:
    std::filesystem::path path_;
};
