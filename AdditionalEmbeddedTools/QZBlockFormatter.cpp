/*
 * Passes a value to the configured block and returns its text.
 */
#include "AdditionalEmbeddedTools/QZBlockFormatter.h"

QString QZBlockFormatter::stringForObjectValue(const QVariant &value) const
{
    return formatterBlock ? formatterBlock(value) : QString();
}
