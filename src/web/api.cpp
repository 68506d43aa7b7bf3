#include "web/api.h"

LauncherApi::LauncherApi(QObject *parent) : QObject(parent) {}
