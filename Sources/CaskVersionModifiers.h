// The modifiers of cask version templates: "#{version.before_comma.major_minor}"
// runs the cask's version token through BeforeCommaModifier, then
// MajorMinorModifier.
//
// A modifier turns a text into a text, a text into a list, or a list into a text.
// apply() answers nothing when the modifier gives no result (the template then
// stays unexpanded), and throws VersionTemplateFailure when the template cannot be
// expanded at all (an index outside the list, a ".sub(" or ".tr(" without its
// arguments): the cask getter then reports the failure and gives nothing.
//
// Where a modifier reads version fields, the fields are the texts between "."
// (field 1 first), each trimmed of white space, cut before its first "," and
// trimmed again.
#pragma once

#include <QString>
#include <QStringList>

#include <memory>
#include <optional>
#include <stdexcept>
#include <vector>

enum VersionModifierType {
    kVersionModifierStringToArray = 1,
    kVersionModifierStringToString = 2,
    kVersionModifierArrayToString = 3,
};

struct VersionTemplateFailure : std::runtime_error {
    using std::runtime_error::runtime_error;
};

class VersionModifier {
public:
    virtual ~VersionModifier() = default;
    virtual int type() const = 0;
    virtual QString name() const = 0;
};

class StringToStringVersionModifier : public VersionModifier {
public:
    int type() const override { return kVersionModifierStringToString; }
    virtual std::optional<QString> apply(const QString &input) const = 0;
};

class StringToArrayVersionModifier : public VersionModifier {
public:
    int type() const override { return kVersionModifierStringToArray; }
    virtual std::optional<QStringList> apply(const QString &input) const = 0;
};

class ArrayToStringVersionModifier : public VersionModifier {
public:
    int type() const override { return kVersionModifierArrayToString; }
    virtual std::optional<QString> apply(const QStringList &input) const = 0;
};

using VersionModifierChain = std::vector<std::shared_ptr<const VersionModifier>>;

// ---- Text to list ----

class SplitModifier final : public StringToArrayVersionModifier {
public:
    static std::shared_ptr<SplitModifier> parse(const QString &segment);   // ".split(delimiter)"
    std::optional<QStringList> apply(const QString &input) const override;
    QString name() const override { return QStringLiteral("SplitModifier"); }
    QString delimiter;   // null: none (the whole input as one entry)
};

class CSVModifier final : public StringToArrayVersionModifier {
public:
    static std::shared_ptr<CSVModifier> parse(const QString &segment);
    std::optional<QStringList> apply(const QString &input) const override;
    QString name() const override { return QStringLiteral("CSVModifier"); }
};

class CharModifier final : public StringToArrayVersionModifier {
public:
    static std::shared_ptr<CharModifier> parse(const QString &segment);
    std::optional<QStringList> apply(const QString &input) const override;
    QString name() const override { return QStringLiteral("CharModifier"); }
};

// ---- Text to text with arguments ----

// ".sub(pattern, replacement)": every match of the regular expression (ICU
// syntax, bounded work per search) replaced; "$n" in the replacement stands for
// group n ("\n" in the cask is read as "$n").
class SubModifier final : public StringToStringVersionModifier {
public:
    static std::shared_ptr<SubModifier> parse(const QString &segment);
    std::optional<QString> apply(const QString &input) const override;
    QString name() const override { return QStringLiteral("SubModifier"); }
    QString regex;        // null when the segment did not have exactly two arguments
    QString substitute;
};

// ".tr(old, new)": every occurrence of the whole text old replaced by new.
class TrModifier final : public StringToStringVersionModifier {
public:
    static std::shared_ptr<TrModifier> parse(const QString &segment);
    std::optional<QString> apply(const QString &input) const override;
    QString name() const override { return QStringLiteral("TrModifier"); }
    QString toReplace;    // null with fewer than two arguments
    QString substitute;
};

// ".delete(set)": every character of the set removed; "a-f" stands for a to f.
class DeleteModifier final : public StringToStringVersionModifier {
public:
    static std::shared_ptr<DeleteModifier> parse(const QString &segment);
    std::optional<QString> apply(const QString &input) const override;
    QString name() const override { return QStringLiteral("DeleteModifier"); }
    QStringList candidates;   // one character each
};

// ".chomp(tail)": the tail removed once from the end.
class ChompModifier final : public StringToStringVersionModifier {
public:
    static std::shared_ptr<ChompModifier> parse(const QString &segment);
    std::optional<QString> apply(const QString &input) const override;
    QString name() const override { return QStringLiteral("ChompModifier"); }
    QString toChomp;   // null: nothing removed
};

// ---- Text to text without arguments ----

#define VELKORA_PLAIN_TEXT_MODIFIER(Class)                                                          \
    class Class final : public StringToStringVersionModifier {                                     \
    public:                                                                                        \
        static std::shared_ptr<Class> parse(const QString &) { return std::make_shared<Class>(); } \
        std::optional<QString> apply(const QString &input) const override;                         \
        QString name() const override { return QStringLiteral(#Class); }                           \
    };

VELKORA_PLAIN_TEXT_MODIFIER(AfterColonModifier)         // after the first ":"; empty without one
VELKORA_PLAIN_TEXT_MODIFIER(BeforeColonModifier)        // before the first ":"; all without one
VELKORA_PLAIN_TEXT_MODIFIER(MajorMinorPatchModifier)    // fields 1.2.3; empty with fewer than 3
VELKORA_PLAIN_TEXT_MODIFIER(MajorMinorModifier)         // fields 1.2; empty with fewer than 2
VELKORA_PLAIN_TEXT_MODIFIER(MinorPatchModifier)         // fields 2.3; empty with fewer than 3
VELKORA_PLAIN_TEXT_MODIFIER(MajorModifier)              // field 1
VELKORA_PLAIN_TEXT_MODIFIER(MinorModifier)              // field 2; empty with fewer than 2
VELKORA_PLAIN_TEXT_MODIFIER(PatchModifier)              // field 3; empty with fewer than 3
VELKORA_PLAIN_TEXT_MODIFIER(DotsToUnderscoresModifier)
VELKORA_PLAIN_TEXT_MODIFIER(DotsToHyphensModifier)
VELKORA_PLAIN_TEXT_MODIFIER(NoHyphensModifier)
VELKORA_PLAIN_TEXT_MODIFIER(NoDotsModifier)
VELKORA_PLAIN_TEXT_MODIFIER(HyphensToDotsModifier)
VELKORA_PLAIN_TEXT_MODIFIER(AfterCommaModifier)         // after the first ","; empty without one
VELKORA_PLAIN_TEXT_MODIFIER(BeforeCommaModifier)        // before the first ","; all without one
VELKORA_PLAIN_TEXT_MODIFIER(DowncaseModifier)

#undef VELKORA_PLAIN_TEXT_MODIFIER

// ---- List to text ----

class FirstModifier final : public ArrayToStringVersionModifier {
public:
    static std::shared_ptr<FirstModifier> parse(const QString &segment);
    std::optional<QString> apply(const QStringList &input) const override;
    QString name() const override { return QStringLiteral("FirstModifier"); }
};

class LastModifier final : public ArrayToStringVersionModifier {
public:
    static std::shared_ptr<LastModifier> parse(const QString &segment);
    std::optional<QString> apply(const QStringList &input) const override;
    QString name() const override { return QStringLiteral("LastModifier"); }
};

// "[n]": entry n from 0; a negative n counts from the end.
class AtIndexModifier final : public ArrayToStringVersionModifier {
public:
    static std::shared_ptr<AtIndexModifier> parse(const QString &segment);   // "[n]"
    std::optional<QString> apply(const QStringList &input) const override;
    QString name() const override { return QStringLiteral("AtIndexModifier"); }
    qint64 index = 0;
};

// ---- The chain ----

// The modifier whose prefix the segment begins with (".split(", ".csv", ".chars",
// ".sub(", ".tr(", ".delete(", ".chomp", ".after_colon", ".before_colon",
// ".major_minor_patch", ".major_minor", ".minor_patch", ".major", ".minor",
// ".patch", ".dots_to_underscores", ".dots_to_hyphens", ".no_hyphens",
// ".no_dots", ".hyphens_to_dots", ".after_comma", ".before_comma", ".downcase",
// ".first", ".last", tested in that order); null when none.
std::shared_ptr<const VersionModifier> versionModifierForSegment(const QString &segment);

// The version run through the chain; nothing (logged) when the kinds do not fit
// together: a chain must start and end with a text.
std::optional<QString> applyModifiers(const QString &version, const VersionModifierChain &modifiers);

// The arguments of a segment such as ".tr('.', '')": split at the commas of the
// outermost parentheses, trimmed of white space and of one pair of enclosing
// quotes; nothing (logged) when brackets or quotes do not balance.
std::optional<QStringList> parseArguments(const QString &segment);

// One leading and one trailing double quote removed where present, then the
// same for single quotes.
QString trimQuotations(const QString &text);
