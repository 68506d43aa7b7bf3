// Free output names in the launcher's folders. A name is taken in the same step that puts
// a file there (an exclusive create, or a move that refuses an existing target), so two
// jobs, windows or saves that want one name at once never share it.
#pragma once

#include <QString>
#include <functional>

namespace output_names {

// Candidate names in order: n = 0 is the first choice, 1, 2, ... the numbered ones.
using Candidate = std::function<QString(int n)>;

// "{stem}{suffix}", then "{stem}_{n}{suffix}".
Candidate underscore_numbered(const QString &stem, const QString &suffix);

// "{stem}{suffix}", then "{stem} ({n}){suffix}".
Candidate parenthesised(const QString &stem, const QString &suffix);

// A file name split at its last dot: stem + ext == the name. A dot that leads the name
// never starts an extension (".profile"). The two callers differ on a dot that ends it:
// media jobs take it as an empty extension ("x." -> "x" + "."), downloads keep it in the
// stem ("x." has no extension), as each always has.
enum class Split { media, download };
struct NameParts {
    QString stem;
    QString ext; // with its dot (".mov"), or empty
};
NameParts split_name(const QString &path, Split rule = Split::media);

// The file name without its last extension ("clip.final.mov" -> "clip.final").
QString stem_of(const QString &path);

// The last extension with its dot (".mov"), or empty.
QString suffix_of(const QString &path);

// Creates an empty file under the first free candidate in `dir` and returns its path.
// Throws std::runtime_error when no name can be had.
QString claim(const QString &dir, const Candidate &name);

// Moves the file `from` into `dir` under the first free candidate and returns the new
// path. Throws std::runtime_error when the move fails for any reason but a taken name.
QString move_into(const QString &from, const QString &dir, const Candidate &name);

// A saved download: `name` (a bare file name), then "{stem} ({n}){ext}" split the download
// way. claim_download creates the empty file; move_download moves a finished file there.
// Both return the new path and throw std::runtime_error as claim and move_into do.
QString claim_download(const QString &dir, const QString &name);
QString move_download(const QString &from, const QString &dir, const QString &name);

} // namespace output_names
