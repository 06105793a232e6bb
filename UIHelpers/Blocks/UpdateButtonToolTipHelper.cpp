/*
 * Builds the update button's tooltip from a record's download address and size, leaving the size
 * out when it does not convert to a whole number.
 */
#include "UIHelpers/Blocks/UpdateButtonToolTipHelper.h"

#include "DataModel/AppInfo.h"
#include "Marlolib/Marlolib/Format.h"
#include "Platform/ByteCountFormatter.h"

using namespace marlo;

QString UpdateButtonToolTipHelper::toolTipForAppInfo(const AppInfo &appInfo)
{
    // A record without a download address names no host (rather than "(null)").
    const QString host = appInfo.downloadURL().host();
    QString text = makeLocalizedString(QStringLiteral("Download Host: %@"), host.isNull() ? QStringLiteral("") : host);
    const QVariant size = appInfo.downloadSize();
    bool known = false;
    // A missing size and one that fails to convert both leave `known` false, so neither is shown
    // as zero bytes.
    const qint64 bytes = size.isValid() ? size.toLongLong(&known) : 0;
    if (known) text += makeString(QStringLiteral(" (%@)"), Platform::ByteCountFormatter::stringFromByteCount(bytes));
    return text;
}
