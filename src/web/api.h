// LauncherApi: the host object that page script reaches through the host bridge.
// Every operation is a plain blocking call; the bridge runs each call on a thread of its
// own, so operations must be safe to run concurrently. Failures come back as results
// (false, null, "", an empty list, a map with an "error"), except where an operation lets
// a failure through as an exception, which rejects the page's promise.
// A plain object, not a QObject: calls running on their own threads share it with the
// main window (std::shared_ptr), and the last of them to finish may be such a thread.
#pragma once

#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVariantList>
#include <QVariantMap>
#include <functional>
#include <mutex>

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
    // The compression progress record and the last compression's result belong to the
    // class, not to an instance: one compression at a time for the whole host, one lock.
    static std::mutex compress_lock_;
    static QVariantMap compress_progress_;
    static QVariant compress_result_;

    // media helpers (api_media.cpp); the worker uses nothing of an instance, so it may
    // outlive the object that started it.
    static void _compress_worker(const QString &input_path, const QString &output_path, const QString &codec, int crf,
                                 const QString &preset, qint64 original_size);
    static void _set_compress_progress(int pct, const QString &status, bool done);
    static void _finish_compress(int pct, const QString &status, const QVariantMap &result);
};
