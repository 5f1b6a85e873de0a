#include "DatabaseEngines.h"

#include "PgConnection.h"
#include "TestSupport.h"

#include <QCoreApplication>

#include <libpq-fe.h>

#include <atomic>
#include <cstdlib>
#include <stdexcept>

namespace bm::test {

using namespace Qt::StringLiterals;

namespace {

// The server of the test run; the tests of the server engine cannot run without one.
QString requiredServer()
{
    const QString uri = serverUri();
    if (uri.isEmpty())
        throw std::runtime_error("BM_TEST_POSTGRES names no PostgreSQL server: the tests of the "
                                 "server engine need the throw-away cluster the test run starts");
    return uri;
}

} // namespace

namespace {

std::atomic<int> g_schemas{0};

// A schema of its own on the test server, dropped with the object.
class PgPlace final : public DatabasePlace
{
public:
    PgPlace()
        : m_schema(u"t%1_%2"_s.arg(QCoreApplication::applicationPid()).arg(++g_schemas))
    {
        db::PgConnection admin(requiredServer());
        // Tests run side by side: the extension is made under a lock, so two never collide.
        admin.execScript(u"BEGIN; SELECT pg_advisory_xact_lock(16971, 0); CREATE EXTENSION IF NOT "
                         "EXISTS citext; COMMIT; CREATE SCHEMA %1"_s.arg(m_schema));
    }
    ~PgPlace() override
    {
        try {
            db::PgConnection admin(requiredServer());
            admin.execScript(u"DROP SCHEMA %1 CASCADE"_s.arg(m_schema));
        } catch (...) {
        }
    }
    std::unique_ptr<db::Connection> connect() override
    {
        return std::make_unique<db::PgConnection>(schemaUri(m_schema));
    }
    void breakConnection(db::Connection &connection) override
    {
        // The server ends the connection's session, as when it restarts or the network drops.
        auto &pg = static_cast<db::PgConnection &>(connection);
        db::PgConnection admin(requiredServer());
        admin.execScript(u"SELECT pg_terminate_backend(%1)"_s.arg(PQbackendPID(pg.handle())));
    }

private:
    QString m_schema;
};

class PgFactory final : public EngineFactory
{
public:
    std::string name() const override { return "PostgreSQL"; }
    std::unique_ptr<DatabasePlace> make() const override { return std::make_unique<PgPlace>(); }
};

} // namespace

std::vector<const EngineFactory *> engineFactories()
{
    static const PgFactory pg;
    return {&pg};
}

} // namespace bm::test
