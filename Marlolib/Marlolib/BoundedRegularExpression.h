// Regular expressions written by someone else (the configuration file): the
// pattern's length is capped when it is compiled, and each search is cut off
// after a fixed amount of matching work and stack, so that a pathological
// pattern cannot stall a scan. The syntax is ICU's.
#pragma once

#include <QString>

#include <memory>
#include <mutex>
#include <optional>

struct URegularExpression;

class BoundedRegularExpression {
public:
    // Longest pattern compiled, in UTF-16 units.
    static constexpr int kMaximumPatternLength = 1000;
    // Work allowed per search, in the engine's time-limit units (about 10,000
    // matching steps each), and the backtracking stack allowed per search.
    static constexpr int kTimeLimit = 1000;
    static constexpr int kStackLimitBytes = 1 << 20;

    explicit BoundedRegularExpression(const QString &pattern);
    ~BoundedRegularExpression();
    BoundedRegularExpression(const BoundedRegularExpression &) = delete;
    BoundedRegularExpression &operator=(const BoundedRegularExpression &) = delete;

    // False when the pattern is too long or does not compile; errorText() says why.
    bool isValid() const { return m_regex != nullptr; }
    QString errorText() const { return m_error; }

    enum class Result { Found, NotFound, Aborted };
    // Whether the pattern is found anywhere in the text. Aborted: the search hit
    // its work or stack bound (or the expression is invalid). Any thread.
    Result search(const QString &text) const;
    // The text with every match replaced by the replacement, in which "$n" stands
    // for group n and a backslash takes the next character literally (ICU's
    // template syntax). Nothing when the search hit its bounds, the replacement
    // names a group the pattern lacks, or the expression is invalid. Any thread.
    std::optional<QString> replaceAll(const QString &text, const QString &replacement) const;

private:
    URegularExpression *m_regex = nullptr;
    QString m_error;
    mutable std::mutex m_mutex;
};
