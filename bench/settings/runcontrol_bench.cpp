// SPDX-License-Identifier: GPL-3.0-or-later
// Time to generate the run-control text for many accounts; growth should be
// linear (10,000 accounts about ten times 1,000).
#include "RunControlAllowlist.h"
#include "RunControlGenerator.h"
#include "SettingsKeys.h"
#include "SettingsStore.h"

#include <benchmark/benchmark.h>

#include <QVariantList>

#include <chrono>

#include <time.h>

namespace {

// Builds a settings store of `count` accounts whose values cycle with the index: protocol runs
// through 0 to 4, qmailflag and keepflag alternate, and envelopeflag is off for every third
// account. Each password is passed through obsficateString, as the store keeps it. Numbers are
// qint64, as in a loaded store.
QVariantMap storeWith(int count)
{
    QVariantList accounts;
    accounts.reserve(count);
    for (int i = 0; i < count; ++i) {
        QString pass = QStringLiteral("secret \"%1\"").arg(i);
        obsficateString(pass);
        accounts.append(QVariantMap {{"name", QStringLiteral("Account %1").arg(i)},
            {"server", QStringLiteral("pop%1.example.org").arg(i)}, {"protocol", qint64(i % 5)},
            {"qmailflag", qint64(i % 2)}, {"qvirtual", "vdom"}, {"envelopeflag", qint64(i % 3 == 0 ? 0 : 1)},
            {"envelope", "Delivered-To:"}, {"domains", "office example.org"},
            {"user", QStringLiteral("user %1").arg(i)}, {"pass", pass}, {"keepflag", qint64(i % 2)},
            {"fetchallflag", qint64(1)}, {"smtphost", "relayhost"}});
    }
    // The general settings the generator reads alongside the list: the postmaster, verbose off,
    // and timer index 3.
    return {{"postmaster", "postmaster"}, {"verbose", qint64(0)}, {"timer", qint64(3)}, {"accounts", accounts}};
}

// The store is built once, before the timing loop, so the timed loop covers only
// generateFetchmailRC. SetComplexityN records the account count, which the Complexity() fit uses
// to report how time grows with it.
void BM_GenerateRunControl(benchmark::State &state)
{
    const QVariantMap store = storeWith(int(state.range(0)));
    for (auto _ : state) {
        RunControlResult r = generateFetchmailRC(store);
        // Hands the text's buffer to DoNotOptimize so the compiler cannot drop the generation as
        // unused work.
        benchmark::DoNotOptimize(r.text.data());
    }
    state.SetComplexityN(state.range(0));
}
// Two sizes ten times apart. With linear growth the 10000 run takes about ten times as long as the
// 1000 run, and Complexity() reports the fitted order.
BENCHMARK(BM_GenerateRunControl)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond)->Complexity();

// Accounts with every delivery and fetch option set (idle aside: the daemon
// allows it for a sole account only), the three single-drop deliveries in
// turn.
QVariantMap storeWithEveryOption(int count)
{
    // Starts from the plain accounts and then overwrites or adds keys, so both stores share their
    // names, servers, users and passwords.
    QVariantMap store = storeWith(count);
    QVariantList accounts = store.value(settingskey::kAccounts).toList();
    const QString deliveries[] = {
        accountkey::kDeliveryLocalUser, accountkey::kDeliveryLmtp, accountkey::kDeliveryProgram};
    for (int i = 0; i < count; ++i) {
        QVariantMap a = accounts[i].toMap();
        // The delivery cycles with the index: account 0 gets local user, 1 gets LMTP, 2 gets
        // program, 3 gets local user again, and so on.
        const QString &delivery = deliveries[i % 3];
        a.insert(accountkey::kDelivery, delivery);
        a.insert(accountkey::kLocalUser, QStringLiteral("user%1").arg(i));
        // Only the program delivery gets an MDA command. The LMTP delivery instead points its SMTP
        // host at a socket path.
        if (delivery == accountkey::kDeliveryProgram)
            a.insert(accountkey::kMda, QStringLiteral("dovecot-lda"));
        if (delivery == accountkey::kDeliveryLmtp)
            a.insert(accountkey::kSmtpHost, QStringLiteral("/var/run/dovecot/lmtp"));
        a.insert(accountkey::kKeepFetchAll, qint64(1));
        a.insert(accountkey::kKeepFlag, qint64(1));
        a.insert(accountkey::kSmtpName, QStringLiteral("user%1@example.org").arg(i));
        a.insert(accountkey::kSmtpAddress, QStringLiteral("example.org"));
        a.insert(accountkey::kFolders, QStringLiteral("INBOX, Archive"));
        a.insert(accountkey::kNoRewrite, qint64(1));
        a.insert(accountkey::kTimeout, qint64(60));
        a.insert(accountkey::kSsl, qint64(1));
        a.insert(accountkey::kPort, qint64(993));
        a.insert(accountkey::kSslFingerprint, QStringLiteral("00:11:22:33:44:55:66:77:88:99:AA:BB:CC:DD:EE:FF"));
        a.insert(accountkey::kSslCertCheck, qint64(1));
        a.insert(accountkey::kSslCertPath, QStringLiteral("/etc/ssl/certs"));
        a.insert(accountkey::kSslCert, QStringLiteral("/etc/fetchmail/user%1.pem").arg(i));
        a.insert(accountkey::kSslKey, QStringLiteral("/etc/ssl/private/user%1.key").arg(i));
        a.insert(accountkey::kSslProto, QStringLiteral("TLS1.2+"));
        a.insert(accountkey::kFetchLimit, qint64(50));
        a.insert(accountkey::kSizeLimit, qint64(2000000));
        a.insert(accountkey::kAntispam, QStringLiteral("571 550 501"));
        a.insert(accountkey::kUidl, qint64(1));
        // toMap gave a copy of the account, so the changed map has to be written back into the
        // list, and the list back into the store at the end.
        accounts[i] = a;
    }
    store.insert(settingskey::kAccounts, accounts);
    store.insert(settingskey::kNoBounceMail, qint64(1));
    return store;
}

// Generating the file for accounts with every option and checking it as the
// helper does: ns_per_account (processor time; check_ns_per_account of it
// the check), and ratio: that time against generating the same number of
// plain accounts (the sorting ones above). Goal: at most 2.
// The thread's processor time: the machine may be shared, and waiting for a
// processor is not the generator's.
struct Clock {
    using duration = std::chrono::nanoseconds;
    using time_point = std::chrono::time_point<Clock, duration>;
    // Reads CLOCK_THREAD_CPUTIME_ID and wraps it in a time_point, so std::chrono arithmetic works
    // on this thread's processor time.
    static time_point now()
    {
        timespec t {};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
        // Folds seconds and nanoseconds into one count; for example tv_sec 2 and tv_nsec 500 give
        // 2000000500 ns.
        return time_point(duration(qint64(t.tv_sec) * 1000000000 + t.tv_nsec));
    }
};

void BM_GenerateAndCheckEveryOption(benchmark::State &state)
{
    const int n = int(state.range(0));
    const QVariantMap full = storeWithEveryOption(n);
    const QVariantMap plain = storeWith(n);
    // spent covers generation, UTF-8 conversion and the check; checking covers only the check,
    // counted from the `generated` mark.
    Clock::duration spent {}, checking {};
    for (auto _ : state) {
        const Clock::time_point start = Clock::now();
        RunControlResult r = generateFetchmailRC(full);
        const QByteArray utf8 = r.text.toUtf8();
        const Clock::time_point generated = Clock::now();
        const std::string refusal = corvane::runControlRefusal(std::string_view(utf8.constData(), size_t(utf8.size())));
        spent += Clock::now() - start;
        checking += Clock::now() - generated;
        // A failed generation or any refusal ends the benchmark with the generator's error and the
        // refusal text joined as its message.
        if (!r.ok || !refusal.empty())
            state.SkipWithError((r.error.toStdString() + refusal).c_str());
        benchmark::DoNotOptimize(utf8.data());
    }
    Clock::duration plainSpent {};
    // After the measured loop, runs the plain store the same number of times on the same clock. It
    // sits outside the state loop, so the library's own timing leaves it out.
    for (benchmark::IterationCount i = 0; i < state.iterations(); ++i) {
        const Clock::time_point start = Clock::now();
        RunControlResult r = generateFetchmailRC(plain);
        plainSpent += Clock::now() - start;
        benchmark::DoNotOptimize(r.text.data());
    }
    const double iterations = double(state.iterations());
    // Divides by iterations and by accounts; for example 3e9 ns spent over 10 iterations of 1000
    // accounts gives 300000 ns per account.
    state.counters["ns_per_account"] = std::chrono::duration<double, std::nano>(spent).count() / iterations / n;
    state.counters["check_ns_per_account"] =
        std::chrono::duration<double, std::nano>(checking).count() / iterations / n;
    // Full time over plain time for equal work: 2.4 s against 1.2 s gives 2.0, which is the stated
    // goal's limit.
    state.counters["ratio"] = double(spent.count()) / double(plainSpent.count());
    state.SetComplexityN(n);
}
BENCHMARK(BM_GenerateAndCheckEveryOption)
    ->Arg(1000)
    ->Arg(10000)
    ->Arg(20000)
    ->Unit(benchmark::kMillisecond)
    ->Complexity();

} // namespace
