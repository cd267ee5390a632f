#include "platform/CommandOutput.h"

#include <QtGlobal>

QString platform::decodeCommandOutput(const QByteArray &output)
{
    const auto *bytes = reinterpret_cast<const uchar *>(output.constData());
    if (output.size() >= 2 && ((bytes[0] == 0xFF && bytes[1] == 0xFE) || (bytes[0] == 0xFE && bytes[1] == 0xFF))) {
        const bool littleEndian = bytes[0] == 0xFF;
        QString text;
        text.reserve((output.size() - 2) / 2);
        for (int i = 2; i + 1 < output.size(); i += 2) {
            const ushort unit = littleEndian ? ushort(bytes[i] | (bytes[i + 1] << 8))
                                             : ushort((bytes[i] << 8) | bytes[i + 1]);
            text.append(QChar(unit));
        }
        return text;
    }
    return QString::fromLocal8Bit(output);
}
