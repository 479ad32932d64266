#pragma once
#include <string>

namespace varnel::test {

// A fresh folder under the system temp folder, removed with everything in it
// when the object goes. `Path()` ends with "/".
class TempFolder {
public:
    TempFolder();
    ~TempFolder();
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;
    const std::string& Path() const { return path_; }
    std::string File(const std::string& name) const { return path_ + name; }

private:
    std::string path_;
};

// Sets VARNEL_HOME to a fresh TempFolder for the life of the object.
class AppHome {
public:
    AppHome();
    ~AppHome();
    const std::string& Path() const { return folder_.Path(); }
    std::string File(const std::string& name) const { return folder_.File(name); }

private:
    TempFolder folder_;
};

std::string ReadFile(const std::string& path);
void WriteFile(const std::string& path, const std::string& bytes);
bool FileExists(const std::string& path);

}  // namespace varnel::test
