#include "web/injector.h"

namespace injector {

QString get_injection_js()
{
    return QString(); // the page script comes with the page chrome work
}

} // namespace injector
