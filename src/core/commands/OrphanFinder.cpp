#include "OrphanFinder.h"

#include "Error.h"
#include "Tdm.h"
#include "Text.h"
#include "TextFold.h"

#include <QHashFunctions>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

namespace bm {

using namespace Qt::StringLiterals;

namespace {

// The keys of master tables held in memory at once. The slot tables are sized from the master's
// row count before reading and take at most half of it; the keys themselves the rest. Past it
// only the first match's keys are held and the rows that one does not match are looked up a
// chunk at a time; past that again the look-up is SQL. (At 2,000,000 pedigree records the
// national IDs take some 80 MB, both matches some 140 MB.)
constexpr size_t kKeyBudget = 96u << 20;
// The rows without a partner through the first match that are gathered, with their other keys,
// before the master table is read for them.
constexpr size_t kCandidateBudget = 8u << 20;

QString q(const QString &name)
{
    return Tdm::quoteId(name);
}

// A length before the bytes it counts: seven bits a byte, low bits first.
void appendLength(std::string &out, size_t length)
{
    while (length >= 0x80) {
        out += char(0x80 | (length & 0x7F));
        length >>= 7;
    }
    out += char(length);
}

size_t readLength(const char *&at)
{
    size_t length = 0;
    for (int shift = 0;; shift += 7) {
        const auto byte = static_cast<unsigned char>(*at++);
        length |= size_t(byte & 0x7F) << shift;
        if ((byte & 0x80) == 0)
            return length;
    }
}

// A set of byte strings held compactly: the keys back to back in one buffer, each after its
// length, and an open-addressing table of their hashes and places.
class KeySet
{
public:
    // Sizes the table for `count` keys, so that it need not grow while they are added.
    void reserve(size_t count)
    {
        size_t slots = 1024;
        while (slots < count * 2)
            slots *= 2;
        if (slots > m_slots.size())
            rehash(slots);
    }

    static size_t slotBytes(size_t count)
    {
        size_t slots = 1024;
        while (slots < count * 2)
            slots *= 2;
        return slots * sizeof(quint64);
    }

    void insert(std::string_view key)
    {
        if ((m_count + 1) * 2 > m_slots.size())
            rehash(std::max<size_t>(1024, m_slots.size() * 2));
        const size_t h = hashOf(key);
        size_t i = h & m_mask;
        while (m_slots[i] != 0) {
            if (equalAt(m_slots[i], h, key))
                return;
            i = (i + 1) & m_mask;
        }
        const quint64 offset = m_keys.size();
        appendLength(m_keys, key.size());
        m_keys.append(key);
        m_slots[i] = (quint64(quint32(h)) << 32) | (offset + 1);
        ++m_count;
    }

    bool contains(std::string_view key) const
    {
        if (m_count == 0)
            return false;
        const size_t h = hashOf(key);
        for (size_t i = h & m_mask; m_slots[i] != 0; i = (i + 1) & m_mask) {
            if (equalAt(m_slots[i], h, key))
                return true;
        }
        return false;
    }

    bool empty() const { return m_count == 0; }
    // The memory the set holds.
    size_t bytes() const { return m_slots.size() * sizeof(quint64) + m_keys.capacity(); }

private:
    static size_t hashOf(std::string_view key) { return qHashBits(key.data(), key.size(), 0); }

    std::string_view keyAt(quint64 slot) const
    {
        const char *at = m_keys.data() + size_t(slot & 0xFFFFFFFFu) - 1;
        const size_t length = readLength(at);
        return {at, length};
    }

    bool equalAt(quint64 slot, size_t h, std::string_view key) const
    {
        return quint32(slot >> 32) == quint32(h) && keyAt(slot) == key;
    }

    void rehash(size_t size)
    {
        std::vector<quint64> old = std::move(m_slots);
        m_slots.assign(size, 0);
        m_mask = m_slots.size() - 1;
        for (const quint64 slot : old) {
            if (slot == 0)
                continue;
            size_t i = hashOf(keyAt(slot)) & m_mask;
            while (m_slots[i] != 0)
                i = (i + 1) & m_mask;
            m_slots[i] = slot;
        }
    }

    std::string m_keys; // places are 32 bits: the budget keeps the keys far below 4 GB
    std::vector<quint64> m_slots;
    size_t m_mask = 0;
    size_t m_count = 0;
};

// Appends one value to `key` so that two values give the same bytes exactly when the database
// finds them equal: a tag for the storage class, the length, the bytes (text case-folded, every
// letter, where the column compares without regard to case). An integer and a real of the same
// value share one form.
// False for Null, which equals nothing.
bool appendValue(std::string &key, const RowReader &row, int column, bool fold)
{
    const auto appendPart = [&key](char tag, const char *data, size_t size) {
        key += tag;
        appendLength(key, size);
        key.append(data, size);
    };
    switch (row.type(column)) {
    case ValueType::Null:
        return false;
    case ValueType::Integer: {
        const qint64 v = row.integer(column);
        appendPart('i', reinterpret_cast<const char *>(&v), sizeof v);
        return true;
    }
    case ValueType::Real: {
        const double d = row.real(column);
        // 2^63 and above do not fit a 64-bit integer; below -2^63 neither.
        if (d == std::trunc(d) && d >= -9223372036854775808.0 && d < 9223372036854775808.0) {
            const qint64 v = qint64(d);
            appendPart('i', reinterpret_cast<const char *>(&v), sizeof v);
        } else {
            appendPart('r', reinterpret_cast<const char *>(&d), sizeof d);
        }
        return true;
    }
    case ValueType::Text: {
        const QByteArrayView text = row.text(column);
        if (fold && !isAscii(text)) {
            std::string folded;
            appendFolded(folded, text);
            appendPart('t', folded.data(), folded.size());
            return true;
        }
        appendPart('t', text.data(), size_t(text.size()));
        if (fold) {
            for (size_t i = key.size() - size_t(text.size()); i < key.size(); ++i) {
                if (key[i] >= 'A' && key[i] <= 'Z')
                    key[i] = char(key[i] - 'A' + 'a');
            }
        }
        return true;
    }
    case ValueType::Blob: {
        const QByteArrayView blob = row.text(column);
        appendPart('b', blob.data(), size_t(blob.size()));
        return true;
    }
    }
    return false;
}

struct ColumnMeta
{
    bool exists = false;
    QString type;
    db::Comparison comparison = db::Comparison::Exact;
};

ColumnMeta columnMeta(Tdm &dm, const QString &table, const QString &column)
{
    ColumnMeta meta;
    for (const db::Column &c : dm.connection().columns(table)) {
        if (c.name.compare(column, Qt::CaseInsensitive) == 0) {
            meta.exists = true;
            meta.type = c.declaredType.trimmed();
            meta.comparison = c.comparison;
            break;
        }
    }
    return meta;
}

} // namespace

// The keys of a master table's rows as read for `signature`: one set per match, or the first
// match's only where every match's would not fit the budget.
struct MasterKeys
{
    QString signature;
    std::vector<KeySet> sets;
};

namespace {

// The key of one match: `count` columns of `row` from `column` on, folded where `fold` says from
// `foldAt` on. False when a value is Null, which equals nothing.
bool keyOf(std::string &key, const RowReader &row, int column, qsizetype count,
           const QList<bool> &fold, qsizetype foldAt)
{
    key.clear();
    for (qsizetype i = 0; i < count; ++i) {
        if (!appendValue(key, row, column + int(i), fold.at(foldAt + i)))
            return false;
    }
    return true;
}

} // namespace

// Client rows that the master keys held do not match, in client order, each with its keys for
// the other matches (a byte 1, the key's length and bytes; or a byte 0 for Null, which matches
// nothing).
struct Candidates
{
    std::vector<qint64> rowids;
    std::vector<size_t> at;
    std::string keys;

    size_t bytes() const
    {
        return (rowids.capacity() + at.capacity()) * sizeof(qint64) + keys.capacity();
    }
    // The key of candidate `i` for the `other`th match past those held; nullopt for Null.
    std::optional<std::string_view> key(size_t i, qsizetype other) const
    {
        const char *p = keys.data() + at[i];
        for (qsizetype k = 0;; ++k) {
            const bool present = *p++ != 0;
            std::string_view value;
            if (present) {
                const size_t length = readLength(p);
                value = std::string_view(p, length);
                p += length;
            }
            if (k == other)
                return present ? std::optional<std::string_view>(value) : std::nullopt;
        }
    }
    void clear()
    {
        rowids.clear();
        at.clear();
        keys.clear();
    }
};

OrphanFinder::OrphanFinder(Tdm &dm)
    : m_dm(dm)
{}

OrphanFinder::~OrphanFinder() = default;

void OrphanFinder::tableChanged(const QString &table)
{
    m_keys.remove(table);
    m_tooLarge.remove(table);
}

QList<QStringList> OrphanFinder::usable(const QString &master, const QString &client,
                                        const QList<QStringList> &matches)
{
    // Only matches whose columns both tables have can find a partner.
    QList<QStringList> found;
    for (const QStringList &match : matches) {
        bool present = true;
        for (const QString &column : match)
            present = present && columnMeta(m_dm, master, column).exists
                      && columnMeta(m_dm, client, column).exists;
        if (present)
            found << match;
    }
    return found;
}

std::vector<qint64> OrphanFinder::find(const QString &master, const QString &client,
                                       const QList<QStringList> &matches)
{
    const QList<QStringList> usableMatches = usable(master, client, matches);
    QList<bool> fold;
    if (m_strategy != Strategy::Sql && comparableInMemory(master, client, usableMatches, fold)) {
        if (const std::shared_ptr<const MasterKeys> keys = masterKeys(master, usableMatches, fold))
            return findInMemory(master, client, usableMatches, fold, *keys);
    }
    return findBySql(master, client, usableMatches);
}

bool OrphanFinder::comparableInMemory(const QString &master, const QString &client,
                                      const QList<QStringList> &matches, QList<bool> &fold)
{
    // Keys in memory give the database's equality only where both columns have one type (so
    // no conversion comes before the comparison) and the master's collation is one of the two
    // built-in ones that the keys follow.
    for (const QStringList &match : matches) {
        for (const QString &column : match) {
            const ColumnMeta m = columnMeta(m_dm, master, column);
            const ColumnMeta c = columnMeta(m_dm, client, column);
            if (m.type != c.type || m.comparison == db::Comparison::Other)
                return false;
            fold << (m.comparison == db::Comparison::Caseless);
        }
    }
    return true;
}

namespace {

QString columnList(const QList<QStringList> &matches)
{
    QStringList columns;
    for (const QStringList &match : matches)
        for (const QString &column : match)
            columns << Tdm::quoteId(column);
    return columns.isEmpty() ? u"NULL"_s : columns.join(u", "_s);
}

// Where each match's columns start among the columns of every match.
QList<qsizetype> firstColumns(const QList<QStringList> &matches)
{
    QList<qsizetype> first;
    qsizetype at = 0;
    for (const QStringList &match : matches) {
        first << at;
        at += match.size();
    }
    return first;
}

} // namespace

std::shared_ptr<const MasterKeys> OrphanFinder::masterKeys(const QString &master,
                                                           const QList<QStringList> &matches,
                                                           const QList<bool> &fold)
{
    QString signature;
    for (const QStringList &match : matches)
        signature += match.join(u',') + u';';
    std::shared_ptr<const MasterKeys> kept = m_keys.value(master);
    if (kept && kept->signature == signature)
        return kept;
    if (m_tooLarge.value(master) == signature)
        return nullptr;
    // One master's keys at a time: those of another master are read again when needed.
    m_keys.clear();

    auto read = std::make_shared<MasterKeys>();
    read->signature = signature;
    if (matches.isEmpty()) {
        m_keys.insert(master, read);
        return read;
    }
    const auto rows = size_t(std::max<qint64>(0, m_dm.rowCount(master)));
    const size_t slots = KeySet::slotBytes(rows);
    if (slots > kKeyBudget / 2) {
        m_tooLarge.insert(master, signature);
        return nullptr;
    }
    // Every match's keys where their tables fit half the budget, else the first match's only.
    size_t held = size_t(matches.size());
    if (m_strategy == Strategy::FirstMatchInMemory || slots * held > kKeyBudget / 2)
        held = 1;
    read->sets.resize(held);
    for (KeySet &set : read->sets)
        set.reserve(rows);

    const QList<qsizetype> first = firstColumns(matches);
    Stmt stmt = m_dm.prepare(u"SELECT %1 FROM %2"_s.arg(columnList(matches), q(master)));
    std::string key;
    for (size_t n = 1; stmt->next(); ++n) {
        for (size_t m = 0; m < read->sets.size(); ++m) {
            if (keyOf(key, *stmt, int(first[qsizetype(m)]), matches[qsizetype(m)].size(), fold,
                      first[qsizetype(m)]))
                read->sets[m].insert(key);
        }
        if (n % 4096 == 0) {
            size_t bytes = 0;
            for (const KeySet &set : read->sets)
                bytes += set.bytes();
            if (bytes > kKeyBudget && read->sets.size() == 1) {
                m_tooLarge.insert(master, signature);
                return nullptr;
            }
            if (bytes > kKeyBudget)
                read->sets.resize(1);
        }
    }
    m_keys.insert(master, read);
    return read;
}

std::vector<qint64> OrphanFinder::findInMemory(const QString &master, const QString &client,
                                               const QList<QStringList> &matches,
                                               const QList<bool> &fold, const MasterKeys &keys)
{
    const QList<qsizetype> first = firstColumns(matches);
    const auto held = qsizetype(keys.sets.size());
    const size_t candidateBudget
            = m_strategy == Strategy::FirstMatchInMemory ? 64 : kCandidateBudget;
    std::vector<qint64> orphans;
    Candidates candidates;
    std::string key;
    Stmt stmt = m_dm.prepare(
            u"SELECT rowid, %1 FROM %2 ORDER BY rowid"_s.arg(columnList(matches), q(client)));
    while (stmt->next()) {
        bool partner = false;
        for (qsizetype m = 0; m < held && !partner; ++m) {
            partner = keyOf(key, *stmt, int(first[m]) + 1, matches[m].size(), fold, first[m])
                      && keys.sets[size_t(m)].contains(key);
        }
        if (partner)
            continue;
        if (held == matches.size()) {
            orphans.push_back(stmt->integer(0));
            continue;
        }
        // The other matches are looked up in the master table once enough rows are gathered.
        candidates.rowids.push_back(stmt->integer(0));
        candidates.at.push_back(candidates.keys.size());
        for (qsizetype m = held; m < matches.size(); ++m) {
            const bool present
                    = keyOf(key, *stmt, int(first[m]) + 1, matches[m].size(), fold, first[m]);
            candidates.keys += char(present ? 1 : 0);
            if (present) {
                appendLength(candidates.keys, key.size());
                candidates.keys += key;
            }
        }
        if (candidates.bytes() > candidateBudget)
            resolve(master, matches, fold, held, candidates, orphans);
    }
    if (!candidates.rowids.empty())
        resolve(master, matches, fold, held, candidates, orphans);
    return orphans;
}

void OrphanFinder::resolve(const QString &master, const QList<QStringList> &matches,
                           const QList<bool> &fold, qsizetype held, Candidates &candidates,
                           std::vector<qint64> &orphans)
{
    const QList<qsizetype> first = firstColumns(matches);
    std::vector<char> matched(candidates.rowids.size(), 0);
    std::string key;
    for (qsizetype m = held; m < matches.size(); ++m) {
        // The keys wanted, then those of them the master table holds, in one pass over it.
        KeySet wanted;
        for (size_t i = 0; i < matched.size(); ++i) {
            if (!matched[i]) {
                if (const std::optional<std::string_view> k = candidates.key(i, m - held))
                    wanted.insert(*k);
            }
        }
        if (wanted.empty())
            continue;
        KeySet found;
        QStringList columns;
        for (const QString &column : matches[m])
            columns << q(column);
        Stmt stmt = m_dm.prepare(u"SELECT %1 FROM %2"_s.arg(columns.join(u", "_s), q(master)));
        while (stmt->next()) {
            if (keyOf(key, *stmt, 0, matches[m].size(), fold, first[m]) && wanted.contains(key))
                found.insert(key);
        }
        for (size_t i = 0; i < matched.size(); ++i) {
            if (!matched[i]) {
                const std::optional<std::string_view> k = candidates.key(i, m - held);
                matched[i] = k && found.contains(*k);
            }
        }
    }
    for (size_t i = 0; i < matched.size(); ++i) {
        if (!matched[i])
            orphans.push_back(candidates.rowids[i]);
    }
    candidates.clear();
}

std::vector<qint64> OrphanFinder::findBySql(const QString &master, const QString &client,
                                            const QList<QStringList> &matches)
{
    std::vector<qint64> orphans;
    Stmt stmt = m_dm.prepare(u"SELECT c.rowid FROM %1 AS c%2 ORDER BY c.rowid"_s.arg(
            q(client), unmatchedCondition(master, client, matches)));
    while (stmt->next())
        orphans.push_back(stmt->integer(0));
    return orphans;
}

QString OrphanFinder::unmatchedCondition(const QString &master, const QString &client,
                                         const QList<QStringList> &matches0, bool indexes)
{
    const QList<QStringList> matches = usable(master, client, matches0);
    QStringList conditions;
    for (const QStringList &match : matches) {
        // The look-ups go through an index of the master table with the columns' own collation.
        const QString index = u"bm_clean_"_s + master + u'_' + match.join(u'_');
        QStringList quoted;
        QStringList equal;
        for (const QString &column : match) {
            // A column that compares without regard to case does so for every letter.
            const QString collate
                    = columnMeta(m_dm, master, column).comparison == db::Comparison::Caseless
                              ? m_dm.connection().caseless()
                              : QString();
            quoted << q(column) + collate;
            equal << u"m.%1 = c.%1%2"_s.arg(q(column), collate);
        }
        if (indexes && !m_indexes.contains(index)) {
            m_dm.exec(
                    u"CREATE INDEX %1 ON %2 (%3)"_s.arg(q(index), q(master), quoted.join(u", "_s)));
            m_indexes << index;
        }
        conditions << u"NOT EXISTS (SELECT 1 FROM %1 AS m WHERE %2)"_s.arg(q(master),
                                                                           equal.join(u" AND "_s));
    }
    return conditions.isEmpty() ? QString() : u" WHERE "_s + conditions.join(u" AND "_s);
}

void OrphanFinder::dropIndexes()
{
    for (const QString &index : std::as_const(m_indexes))
        m_dm.exec(u"DROP INDEX IF EXISTS "_s + q(index));
    m_indexes.clear();
}

} // namespace bm
