// An updater of the program itself that only counts the checks it is asked
// for, for the tests of where the shell asks for them.
#pragma once

#include "Marlolib/Mac/QZApplicationDelegate.h"

class CountingUpdater : public SelfUpdater {
public:
    CountingUpdater(int *backgroundChecks, int *userChecks) : m_background(backgroundChecks), m_user(userChecks) {}
    bool start() override { return true; }
    void checkForUpdates() override { ++*m_user; }
    void checkForUpdatesInBackground() override { ++*m_background; }
    bool automaticallyChecksForUpdates() const override { return false; }
    void setAutomaticallyChecksForUpdates(bool) override {}
    double updateCheckInterval() const override { return 0; }
    void setUpdateCheckInterval(double) override {}

private:
    int *m_background, *m_user;
};
