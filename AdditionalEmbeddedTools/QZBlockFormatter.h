// A formatter whose text comes from a block: controls of the installer programs'
// windows show values through it.
#pragma once

#include <QString>
#include <QVariant>

#include <functional>

class QZBlockFormatter {
public:
    std::function<QString(const QVariant &value)> formatterBlock;

    // The block's text for the value; null without a block.
    QString stringForObjectValue(const QVariant &value) const;
};
