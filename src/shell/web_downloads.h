// Downloads that the web view itself starts (a link with the download attribute, a file
// served as an attachment): saved into the downloads folder under a free name and handed
// to the page's downloads list by the download notice.
#pragma once

#include <QString>

class QWebEnginePage;

namespace shell {

// The name a web download is saved under before numbering: the final component of what
// the page suggested ("/" and "\" both separate), "download" when nothing is left.
QString web_download_name(const QString &suggested);

// Takes every download that `page` starts. Call once per page, on the GUI thread.
void take_web_downloads(QWebEnginePage *page);

} // namespace shell
