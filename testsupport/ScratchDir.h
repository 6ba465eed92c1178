#pragma once

// A test's scratch directory: made under the temporary directory (TMPDIR, else
// /tmp) and removed with everything in it when the object goes, whatever the test's
// outcome, read-only folders and files inside it included.

#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

namespace TestKit {

// The directory temporary files go to: TMPDIR when set, else /tmp.
inline std::string temporaryDirectory()
{
    char const* const base = std::getenv("TMPDIR");
    return base && *base ? base : "/tmp";
}

class ScratchDir {
public:
    // The directory's name starts with the prefix ("korvane-NAME-" plus six characters).
    explicit ScratchDir(std::string const& prefix = "korvane")
    {
        std::string const pattern = temporaryDirectory() + "/" + prefix + "-XXXXXX";
        std::vector<char> name(pattern.begin(), pattern.end());
        name.push_back(0);
        if (mkdtemp(name.data()))
            m_path = name.data();
    }

    ~ScratchDir()
    {
        if (m_path.empty())
            return;
        std::error_code ignored;
        makeRemovable(m_path);
        std::filesystem::remove_all(m_path, ignored);
    }

    ScratchDir(ScratchDir const&) = delete;
    ScratchDir& operator=(ScratchDir const&) = delete;

    // False when no directory could be made; every path is then empty.
    bool made() const { return !m_path.empty(); }
    std::string const& path() const { return m_path; }
    std::string path(std::string const& name) const { return m_path.empty() ? m_path : m_path + "/" + name; }

private:
    // Gives the owner every right on the folders below, so that a test that took
    // them away leaves nothing behind.
    static void makeRemovable(std::filesystem::path const& folder)
    {
        std::error_code error;
        std::filesystem::permissions(folder, std::filesystem::perms::owner_all, std::filesystem::perm_options::add,
                                     error);
        for (std::filesystem::directory_iterator entry(folder, error), end; !error && entry != end;
             entry.increment(error)) {
            if (entry->is_directory(error) && !entry->is_symlink(error))
                makeRemovable(entry->path());
        }
    }

    std::string m_path;
};

}
