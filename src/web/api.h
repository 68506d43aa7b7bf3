// LauncherApi: the host object that page script reaches through the host bridge.
// Every operation is a plain blocking call; the bridge runs each call on a thread of its
// own, so operations must be safe to run concurrently. Failures come back as results
// (false, null, "", an empty list, a map with an "error"), except where an operation lets
// a failure through as an exception, which rejects the page's promise.
#pragma once

#include <QObject>
#include <QString>
#include <QVariant>
#include <QVariantList>
#include <QVariantMap>
#include <functional>
#include <mutex>

class LauncherApi : public QObject {
    Q_OBJECT
public:
    explicit LauncherApi(QObject *parent = nullptr);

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
    // The compression progress record and the last compression's result, one lock for both.
    std::mutex compress_lock_;
    QVariantMap compress_progress_;
    QVariant compress_result_;

    // media helpers (api_media.cpp)
    void _compress_worker(const QString &input_path, const QString &output_path, const QString &codec,
                          int crf, const QString &preset, qint64 original_size);
    void _set_compress_progress(int pct, const QString &status, bool done);
    void _finish_compress(int pct, const QString &status, const QVariantMap &result);
};
