/*
 * Wraps one compiled ICU expression together with its work and stack limits. The constructor
 * either stores a ready expression or leaves the pointer null with an error text, and both
 * operations check that pointer first. They share the one expression object, which holds the
 * current text and match state, so each call locks the mutex, sets its text, runs, and detaches
 * the text again before returning.
 */
#include "Marlolib/Marlolib/BoundedRegularExpression.h"

#include <unicode/uregex.h>
#include <unicode/utypes.h>

BoundedRegularExpression::BoundedRegularExpression(const QString &pattern)
{
    if (pattern.size() > kMaximumPatternLength) {
        m_error = QStringLiteral("pattern longer than %1 characters").arg(kMaximumPatternLength);
        return;
    }
    UErrorCode status = U_ZERO_ERROR;
    UParseError parseError{};
    URegularExpression *regex = uregex_open(reinterpret_cast<const UChar *>(pattern.utf16()), int32_t(pattern.size()),
                                            0, &parseError, &status);
    // ICU calls do nothing once the status has failed; the limits belong to the expression and
    // hold for later searches.
    if (U_SUCCESS(status)) uregex_setTimeLimit(regex, kTimeLimit, &status);
    if (U_SUCCESS(status)) uregex_setStackLimit(regex, kStackLimitBytes, &status);
    if (U_FAILURE(status)) {
        m_error = QStringLiteral("%1 at offset %2").arg(QString::fromLatin1(u_errorName(status))).arg(parseError.offset);
        // The expression may have compiled before setting a limit failed, so it is closed here;
        // m_regex is assigned only after all steps succeed.
        if (regex) uregex_close(regex);
        return;
    }
    m_regex = regex;
}

BoundedRegularExpression::~BoundedRegularExpression()
{
    if (m_regex) uregex_close(m_regex);
}

BoundedRegularExpression::Result BoundedRegularExpression::search(const QString &text) const
{
    if (!m_regex) return Result::Aborted;
    std::lock_guard<std::mutex> lock(m_mutex);
    UErrorCode status = U_ZERO_ERROR;
    const QString subject = text.isNull() ? QStringLiteral("") : text;
    uregex_setText(m_regex, reinterpret_cast<const UChar *>(subject.utf16()), int32_t(subject.size()), &status);
    const bool found = U_SUCCESS(status) && uregex_find(m_regex, 0, &status);
    // The engine keeps a pointer to the text; drop it before the text goes away.
    UErrorCode resetStatus = U_ZERO_ERROR;
    static const UChar kEmpty[1] = {0};
    uregex_setText(m_regex, kEmpty, 0, &resetStatus);
    // A limit that is hit surfaces as a failed status, so it must be tested before found, which is
    // false in that case too.
    if (U_FAILURE(status)) return Result::Aborted;
    return found ? Result::Found : Result::NotFound;
}

std::optional<QString> BoundedRegularExpression::replaceAll(const QString &text, const QString &replacement) const
{
    if (!m_regex) return std::nullopt;
    std::lock_guard<std::mutex> lock(m_mutex);
    const QString subject = text.isNull() ? QStringLiteral("") : text;
    const QString pattern = replacement.isNull() ? QStringLiteral("") : replacement;
    UErrorCode status = U_ZERO_ERROR;
    uregex_setText(m_regex, reinterpret_cast<const UChar *>(subject.utf16()), int32_t(subject.size()), &status);
    std::optional<QString> result;
    if (U_SUCCESS(status)) {
        // First the length, then the text.
        const int32_t length = uregex_replaceAll(m_regex, reinterpret_cast<const UChar *>(pattern.utf16()),
                                                 int32_t(pattern.size()), nullptr, 0, &status);
        // With no buffer, a non-empty result reports overflow along with the needed length, so
        // overflow is the expected outcome here and has to be cleared before the second call.
        // Replacing "a" by "xy" in "aab" measures 5, for "xyxyb". Other failures leave the result
        // unset.
        if (status == U_BUFFER_OVERFLOW_ERROR || (U_SUCCESS(status) && length == 0)) {
            status = U_ZERO_ERROR;
            QString out(qsizetype(length), Qt::Uninitialized);
            uregex_replaceAll(m_regex, reinterpret_cast<const UChar *>(pattern.utf16()), int32_t(pattern.size()),
                              reinterpret_cast<UChar *>(out.data()), length, &status);
            // The buffer holds exactly the measured length with no room for a terminator, so that
            // warning is normal.
            if (U_SUCCESS(status) || status == U_STRING_NOT_TERMINATED_WARNING) result = out;
        }
    }
    UErrorCode resetStatus = U_ZERO_ERROR;
    static const UChar kEmpty[1] = {0};
    uregex_setText(m_regex, kEmpty, 0, &resetStatus);
    return result;
}
