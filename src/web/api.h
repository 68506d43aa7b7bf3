// LauncherApi: the host object that page script reaches through the host bridge.
// Every operation is a plain blocking call; the bridge runs each call on a thread of its
// own, so operations must be safe to run concurrently. Failures come back as results
// (false, null, "", an empty list, a map with an "error"), except where an operation lets
// a failure through as an exception, which rejects the page's promise.
// A plain object, not a QObject: calls running on their own threads share it with the
// main window (std::shared_ptr), and the last of them to finish may be such a thread.
// convert_local and compress_video run their work as conversion jobs, in the converter
// windows' queue, and wait for the job's end: the GUI thread's event loop must run
// meanwhile (conversion_job::run_and_wait).
#pragma once

#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVariantList>
#include <QVariantMap>
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>

namespace conversion_job {
class Job;
class Reporter;
} // namespace conversion_job

class LauncherApi {
public:
    LauncherApi();

    // ---- credentials and downloads (api.cpp) ----
    bool save_credentials(const QVariant &email, const QVariant &password);
    QVariant get_credentials();
    bool clear_credentials();
    void trigger_file_dialog(const QString &accept_type = QStringLiteral("all"));
    QVariantList pick_files(const QString &accept_type = QStringLiteral("all"));
    void open_downloads_folder();
    QVariantList get_existing_downloads();
    bool delete_download(const QString &filepath);
    void open_file_folder(const QString &path);
    QString save_download(const QString &filename, const QString &b64data);

    // ---- media (api_media.cpp) ----
    bool check_ffmpeg();
    QVariantMap ensure_ffmpeg();
    QVariantMap convert_local(const QString &input_path, const QString &output_format);
    QVariantMap get_video_info(const QString &path);
    QVariantMap compress_video(const QString &input_path, int crf = 18,
                               const QString &preset = QStringLiteral("veryslow"));
    QVariantMap get_compress_progress();

    // Runs the named operation with the arguments as the page passed them. Throws
    // std::invalid_argument for an unknown name; lets through what the operation lets through.
    QVariant call(const QString &name, const QVariantList &args);

    // Names of every operation, in the order of the class.
    static const QStringList &operation_names();

private:
    // The compression progress record belongs to the class, not to an instance: one record
    // for the whole host, one lock. Each compression's result goes to its own caller.
    static std::mutex compress_lock_;
    static QVariantMap compress_progress_;

    // media helpers (api_media.cpp). The work runs as a conversion job and uses nothing of
    // an instance, so it may outlive the object that started it; the record is written by
    // the job's slots on the GUI thread.
    static QString _compress_work(const QString &input_path, const QString &output_path, const QString &codec, int crf,
                                  const QString &preset, conversion_job::Reporter &report,
                                  std::atomic<bool> &ffmpeg_failed);
    static void _record_compress_progress(conversion_job::Job *job,
                                          const std::shared_ptr<std::atomic<bool>> &ffmpeg_failed);
    static void _set_compress_progress(int pct, const QString &status, bool done);
};
