// Small helpers shared by the fuzz targets: a failed property aborts with a message (so
// libFuzzer records the input), and folders are listed and compared by their files.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <system_error>
#include <vector>

namespace fuzz {

namespace fs = std::filesystem;

[[noreturn]] inline void fail(const std::string &what)
{
    std::fprintf(stderr, "\nPROPERTY FAILED: %s\n", what.c_str());
    std::fflush(stderr);
    std::abort();
}

inline void check(bool ok, const std::string &what)
{
    if (!ok)
        fail(what);
}

// A fresh folder of its own under the system's temp folder; the name carries a blank and
// a non-ASCII letter, as a user's folder may.
inline fs::path make_temp_root(const char *tag)
{
    std::string templ = (fs::temp_directory_path() / (std::string("v5 fuzz ") + tag + " \xc3\xa9-XXXXXX")).string();
    if (!mkdtemp(templ.data()))
        fail("cannot make a temp folder");
    // Gone when the run ends normally; a run that stops on a finding leaves it to look at.
    static std::vector<fs::path> roots;
    if (roots.empty())
        std::atexit([] {
            std::error_code ec;
            for (const fs::path &root : roots)
                fs::remove_all(root, ec);
        });
    roots.emplace_back(templ);
    return fs::path(templ);
}

// Every entry below `dir` (links not followed), relative path -> kind and size, so that
// two listings compare equal exactly when nothing was added, removed or changed in size.
inline std::map<std::string, std::string> snapshot(const fs::path &dir)
{
    std::map<std::string, std::string> out;
    std::error_code ec;
    for (fs::recursive_directory_iterator it(dir, fs::directory_options::none, ec), end; !ec && it != end;
         it.increment(ec)) {
        const fs::file_status st = it->symlink_status(ec);
        if (ec)
            break;
        std::string kind;
        if (fs::is_symlink(st))
            kind = "link:" + fs::read_symlink(it->path(), ec).string();
        else if (fs::is_directory(st))
            kind = "dir";
        else
            kind = "file:" + std::to_string(fs::file_size(it->path(), ec));
        out[it->path().lexically_relative(dir).string()] = kind;
    }
    if (ec)
        fail("cannot list " + dir.string() + ": " + ec.message());
    return out;
}

// Whether `path`, with every link and ".." resolved as far as it exists, lies below `folder`.
inline bool resolves_inside(const fs::path &path, const fs::path &folder)
{
    std::error_code ec;
    const fs::path p = fs::weakly_canonical(path, ec);
    if (ec)
        return false;
    const fs::path f = fs::canonical(folder, ec);
    if (ec)
        return false;
    const fs::path rel = p.lexically_relative(f);
    return !rel.empty() && *rel.begin() != ".." && rel != ".";
}

} // namespace fuzz
