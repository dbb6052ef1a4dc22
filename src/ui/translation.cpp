#include "ui/translation.h"

#include <QCoreApplication>
#include <QTranslator>

namespace tarnwick {

bool installQtTranslation(QCoreApplication& app)
{
    // Owned by the application, which outlives every window that uses it.
    auto* translator = new QTranslator(&app);
    if (!translator->load(QStringLiteral(":/i18n/qtbase_zh_CN.qm"))) {
        delete translator;
        return false;
    }
    return QCoreApplication::installTranslator(translator);
}

} // namespace tarnwick
