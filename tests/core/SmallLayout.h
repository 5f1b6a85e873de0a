#pragma once

#include <QByteArray>

namespace bm::test {

// A small layout of record type 104, version 9: code, version, a string, a number, a scaled
// float, a date, a plain float.
inline const QByteArray kSmallLayout = "[Records]\n01=RecordType,String,1,3\n"
                                       "02=VersionNo,Number,4,1\n03=HerdCode,String,5,8\n"
                                       "04=CellCount,Number,13,5\n05=Milk,Float,18,4,10\n"
                                       "06=TestDate,Date,22,8\n07=FatPercent,Float,30,5\n";

// A line of the small layout, each field padded to its width.
inline QByteArray smallLine(const char *herd, const char *cells = "", const char *milk = "",
                            const char *date = "", const char *fat = "")
{
    return "1049" + QByteArray(herd).leftJustified(8, ' ')
           + QByteArray(cells).rightJustified(5, ' ') + QByteArray(milk).rightJustified(4, ' ')
           + QByteArray(date).leftJustified(8, ' ') + QByteArray(fat).rightJustified(5, ' ')
           + "\r\n";
}

} // namespace bm::test
