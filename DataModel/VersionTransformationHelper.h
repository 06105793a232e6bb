// Turns a raw version string into a comparable one by a chain of numbered
// transformations: codes packed one per byte into a signed 64-bit value, applied
// lowest byte first.
#pragma once

#include <QString>

#include <cstdint>
#include <exception>
#include <string>

// Encodes the steps of a version transformation as byte-sized codes, so that a whole chain fits in
// one integer, and gives a failed step an exception of its own. A qint64 has room for eight codes,
// and as the largest is 120 the top byte cannot make the value negative. The chain 10, then 51, is
// 10 + 51 * 256 = 13066. transformVersionNumber() takes such a number with the raw version and
// either returns the result or throws. The numeric values are thus a data format: renumbering an
// entry changes the meaning of chains already written.
enum VersionTransformationCode : uint8_t {
    kTransformIdentity = 1,
    kTransformDashPart0 = 10, kTransformDashPart1 = 11,
    kTransformCommaPart0 = 12, kTransformCommaPart1 = 13,
    kTransformUnderscorePart0 = 14, kTransformUnderscorePart1 = 15,
    kTransformColonPart0 = 16, kTransformColonPart1 = 17,
    kTransformOpenParenPart0 = 18, kTransformOpenParenPart1 = 19,
    kTransformLetterRPart0 = 20, kTransformLetterRPart1 = 21,
    kTransformLetterBPart0 = 22, kTransformLetterBPart1 = 23,
    kTransformSpacePart0 = 24, kTransformSpacePart1 = 25,
    kTransformLetterVPart0 = 26, kTransformLetterVPart1 = 27,
    kTransformPlusPart0 = 28, kTransformPlusPart1 = 29,
    kTransformSlashPart0 = 30, kTransformSlashPart1 = 31,
    kTransformCloseParenPart0 = 32, kTransformCloseParenPart1 = 33,
    kTransformDigitsOnly = 40,
    kTransformDigitsAndPointsOnly = 41,
    kTransformRemovePoints = 42,
    kTransformDropLastComponent = 50,
    kTransformDropTrailingPoint = 51,
    kTransformDropLastCharacter = 52,
    kTransformDropFirstComponent = 53,
    kTransformDropSecondComponent = 54,
    kTransformDropThirdComponent = 55,
    kTransformDropFirstCharacter = 56,
    kTransformDropTrailingPointZero = 57,
    kTransformDropTrailingPointZeroZero = 58,
    kTransformTrimWhitespaceAndNewlines = 60,
    kTransformTrimWhitespace = 61,
    kTransformStripWhitespaceAndNewlines = 62,
    kTransformStripWhitespace = 63,
    kTransformDashToPoint = 70,
    kTransformCommaToPoint = 71,
    kTransformUnderscoreToPoint = 72,
    kTransformLetterBToPoint = 73,
    kTransformDoublePointToPoint = 74,
    kTransformSpaceToPoint = 75,
    kTransformDoubleZeroToZero = 76,
    kTransformPointToUnderscore = 77,
    kTransformLeadingInteger = 80,
    kTransformPadLastComponent2 = 82, kTransformPadLastComponent3 = 83,
    kTransformPadLastComponent4 = 84, kTransformPadLastComponent5 = 85,
    kTransformPadSecondLastComponent2 = 86, kTransformPadSecondLastComponent3 = 87,
    kTransformPadSecondLastComponent4 = 88, kTransformPadSecondLastComponent5 = 89,
    kTransformTrimNonDigits = 90,
    kTransformTrimLeadingNonDigits = 91,
    kTransformTrimTrailingNonDigits = 92,
    kTransformCutLastComponent2 = 95, kTransformCutLastComponent3 = 96,
    kTransformCutLastComponent4 = 97, kTransformCutLastComponent5 = 98,
    kTransformLastComponent = 100,
    kTransformFirstComponent = 101,
    kTransformLastThreeComponents = 102,
    kTransformLastFourComponents = 103,
    kTransformLastTwoComponents = 104,
    kTransformLastDashPiece = 105,
    kTransformLastCommaPiece = 106,
    kTransformLastUnderscorePiece = 107,
    kTransformLastColonPiece = 108,
    kTransformLastSpacePiece = 109,
    kTransformFirstThreeComponents = 110,
    kTransformFirstFourComponents = 111,
    kTransformFirstTwoComponents = 112,
    kTransformThirdSpacePiece = 115,
    kTransformFourthSpacePiece = 116,
    kTransformFifthSpacePiece = 117,
    kTransformEmpty = 120,
};

// Raised when a step cannot be carried out: name "invalidTransformation" with the
// code in decimal as reason, or "NSRangeException" for a missing piece or component.
class VersionTransformationException : public std::exception {
public:
    // Both strings are taken by value, so the exception owns its text and can outlive the step
    // that raised it.
    VersionTransformationException(QString name, QString reason);
    const QString &name() const { return m_name; }
    const QString &reason() const { return m_reason; }
    // Gives the reason alone; a handler that must tell a bad code from a missing component has to
    // look at name().
    QString description() const { return m_reason; }
    const char *what() const noexcept override { return m_what.c_str(); }

private:
    QString m_name;
    QString m_reason;
    // Holds the bytes for what(), which must return a char pointer: QString stores UTF-16, and a
    // pointer into a temporary conversion would dangle. The pointer is valid only as long as this
    // exception object.
    std::string m_what;
};

// Needs no object, as its one function is static. The version is passed as a constant reference
// and the result is a separate string, so the caller keeps the raw version even when a step
// throws.
class VersionTransformationHelper {
public:
    // Applies the chain; raises VersionTransformationException when a step fails
    // (the results of earlier steps are then discarded).
    static QString transformVersionNumber(const QString &version, qint64 transformation);
};
