#pragma once

#include "JournalRecord.h"

#include <QDateTime>
#include <QString>
#include <cmath>

namespace tarvo::test {

// One attempt as the console journals it, `ms` after `start`: controller `slot` (its address
// slot + 10 unless one is given) asked for two input registers, the request and reply bytes naming
// the address, so that a row shown anywhere tells its controller; the reply and first-byte times
// when it answered; the detail the console writes beside an exception or an error.
inline JournalRecord journalRow(const QDateTime& start, qint64 ms, int slot, JournalRecord::Verdict verdict,
                                double replyMs = NAN, int attempt = 1, const QString& address = {})
{
    using V = JournalRecord::Verdict;
    JournalRecord r;
    r.time = start.addMSecs(ms);
    r.slot = slot;
    r.address = address.isEmpty() ? QString::number(slot + 10) : address;
    r.function = QStringLiteral("ReadInput");
    r.attempt = attempt;
    const QString id = QStringLiteral("%1").arg(slot + 10, 2, 16, QLatin1Char('0')).toUpper();
    r.sent = id + QStringLiteral(" 04 00 00 00 02 70 4F");
    if (answered(verdict)) {
        r.received = id + QStringLiteral(" 04 04 00 01 00 02 2A 32");
        r.replyMs = replyMs;
        r.firstByteMs = replyMs / 2;
    }
    r.verdict = verdict;
    if (verdict == V::Exception)
        r.detail = QStringLiteral("02 illegal data address");
    else if (verdict == V::Error)
        r.detail = QStringLiteral("the link is down");
    return r;
}

} // namespace tarvo::test
