#include "Platform/Paths.h"
#include "Platform/SystemFacts.h"

#include <gtest/gtest.h>

#include <QDir>

#include <cstdlib>

// Where the users' home folders are: a setting, else the Mac location "/Users"
// when the fixture tree has it, else "/home/".
TEST(SystemFacts, UsersFolder)
{
    Platform::SystemFacts::setUsersFolder(QString());
    ::unsetenv("VELKORA_USERS_FOLDER");
    const QString macUsers = Platform::macRoot() + QStringLiteral("/Users");
    QDir(macUsers).removeRecursively();
    EXPECT_EQ(Platform::SystemFacts::usersFolder(), QStringLiteral("/home/"));
    ASSERT_TRUE(QDir().mkpath(macUsers));
    EXPECT_EQ(Platform::SystemFacts::usersFolder(), macUsers + QLatin1Char('/'));
    ::setenv("VELKORA_USERS_FOLDER", "/srv/people", 1);
    EXPECT_EQ(Platform::SystemFacts::usersFolder(), QStringLiteral("/srv/people/"));
    Platform::SystemFacts::setUsersFolder(QStringLiteral("/Users"));
    EXPECT_EQ(Platform::SystemFacts::usersFolder(), QStringLiteral("/Users/"));
    Platform::SystemFacts::setUsersFolder(QString());
    ::unsetenv("VELKORA_USERS_FOLDER");
    QDir(macUsers).removeRecursively();
}
