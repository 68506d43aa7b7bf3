// ffmpeg provisioning's archive extraction: any zip bytes (cut short, with a high
// compression ratio, with member names holding "..", absolute or drive paths) write at most
// the two fixed programs into the ffmpeg folder and nothing anywhere else.
#include "core/paths.h"
#include "media/ffmpeg_manager_p.h"
#include "support/fuzz_support.h"

#include <QFile>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <set>

namespace fs = std::filesystem;

namespace {

struct Fixture {
    fs::path root, ffmpeg_dir;
};

const Fixture &fixture()
{
    // Built on the first call and shared by all later inputs, so whatever one input leaves on disk
    // is still there for the next.
    static const Fixture f = [] {
        Fixture x;
        x.root = fuzz::make_temp_root("ffmpeg");
        const fs::path home = x.root / "home";
        // Set before core::ffmpeg_dir() is asked: the checks below need that folder to lie under
        // the temporary root.
        setenv("HOME", home.c_str(), 1);
        x.ffmpeg_dir = fs::path(QFile::encodeName(core::ffmpeg_dir()).toStdString());
        fs::create_directories(x.ffmpeg_dir);
        fs::create_directories(home / "Documents" / "Vorlan5" / "Downloads");
        fs::create_directories(x.root / "outside");
        std::ofstream(x.root / "outside" / "secret.txt") << "must stay";
        std::ofstream(home / "Documents" / "Vorlan5" / "Downloads" / "kept.txt") << "must stay";
        return x;
    }();
    return f;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const Fixture &f = fixture();
    std::error_code ec;
    // Programs extracted for an earlier input would otherwise still be here and pass for this
    // one's output.
    for (const auto &entry : fs::directory_iterator(f.ffmpeg_dir))
        fs::remove_all(entry.path(), ec);
    const fs::path archive = f.ffmpeg_dir / "ffmpeg.zip";
    // The unnamed stream closes at the end of this statement, so the whole archive is on disk
    // before the snapshot and the extraction.
    std::ofstream(archive, std::ios::binary)
        .write(reinterpret_cast<const char *>(data), static_cast<std::streamsize>(size));
    // Taken with the archive in place: ffmpeg.zip is not an allowed name, so extraction must leave
    // it there unchanged.
    const auto before = fuzz::snapshot(f.root);

    try {
        // Only std::runtime_error counts as a refusal; an exception of another type leaves the
        // function and ends the run.
        ffmpeg_manager::_extract(QString::fromStdString(archive.string()));
    } catch (const std::runtime_error &) {
        // A damaged archive is a failed download, reported as such.
    }

    const auto after = fuzz::snapshot(f.root);
    const std::string dir = f.ffmpeg_dir.lexically_relative(f.root).string();
    const std::set<std::string> allowed = {
        dir + "/" + fs::path(QFile::encodeName(ffmpeg_manager::get_path()).toStdString()).filename().string(),
        dir + "/" + fs::path(QFile::encodeName(ffmpeg_manager::ffprobe_path()).toStdString()).filename().string()};
    // Walking both sides catches each kind of change: a removed file is only in before, an added
    // outside/x only in after, and a changed one differs in its value.
    for (const auto *side : {&before, &after})
        for (const auto &[name, kind] : *side)
            if (!allowed.count(name))
                fuzz::check(before.count(name) && after.count(name) && before.at(name) == after.at(name),
                            "extraction touched " + name);
    // Either program may be absent, but one that exists must be marked "file:" in the snapshot.
    for (const std::string &name : allowed)
        if (after.count(name))
            fuzz::check(after.at(name).rfind("file:", 0) == 0, name + " is not a plain file");
    return 0;
}
