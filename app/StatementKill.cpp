// StatementKill: the second connection that sends KILL QUERY, on a worker thread.
#include "app/StatementKill.h"

#include "data/Connection.h"
#include "data/link/WaitWatch.h"

#include <QByteArray>

#include <vector>

namespace {

// The worker's waits end once the window no longer waits for it.
class UntilAbandoned : public server_link::WaitWatch {
public:
    explicit UntilAbandoned(const std::atomic<bool>& abandoned) : abandoned_(abandoned) {}
    bool waiting() override { return abandoned_.load(); }

private:
    // Refers to the flag inside the StatementKill, which outlives this watch because its
    // destructor joins the thread.
    const std::atomic<bool>& abandoned_;
};

} // namespace

StatementKill::StatementKill(const Connection& link) {
    // The settings are read here, on the caller's thread, and copied into the lambda, so the
    // worker never touches the link.
    Settings settings;
    settings.server = link.Server();
    settings.port = link.Port();
    settings.username = link.Username();
    settings.password = link.Password();
    settings.database = link.Database();
    settings.codePage = link.codePage();
    settings.tls = link.tls();
    settings.thread = link.threadId();
    worker_ = std::thread([this, settings] { run(settings); });
}

void StatementKill::letFinish(std::unique_ptr<StatementKill> kill) {
    static std::vector<std::unique_ptr<StatementKill>> ending;
    // Dropping a finished kill joins its thread, which has nothing left to do once finished_ is
    // set, so the caller hardly waits.
    std::erase_if(ending, [](const auto& earlier) { return earlier->finished(); });
    kill->abandon();
    ending.push_back(std::move(kill));
}

StatementKill::~StatementKill() {
    abandon();
    worker_.join();
}

void StatementKill::run(const Settings& settings) {
    UntilAbandoned watch(abandoned_);
    server_link::setWaitWatch(&watch);
    try {
        // The same login rules and protection as the link whose statement it stops.
        Connection killer;
        killer.setServer(settings.server);
        killer.setPort(settings.port);
        killer.setUsername(settings.username);
        killer.setPassword(settings.password);
        killer.setDatabase(settings.database);
        killer.setCodePage(settings.codePage);
        killer.setTls(settings.tls);
        killer.Connect();
        killer.execute("KILL QUERY " + QByteArray::number(qulonglong(settings.thread)));
        outcome_ = Outcome::Sent;
    } catch (...) {
        // An exception leaving a thread's function would end the whole program, so a failure of
        // any kind is kept as an outcome instead.
        outcome_ = Outcome::Failed;
    }
    // The watch is a local of this function, so it must be taken out before the function returns.
    server_link::setWaitWatch(nullptr);
    // Set last, after the outcome, since letFinish takes it as leave to join.
    finished_ = true;
}
