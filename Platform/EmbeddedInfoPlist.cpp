#include "Platform/EmbeddedInfoPlist.h"

#include "Platform/PropertyList.h"

#include <QFile>
#include <QtEndian>

#include <elf.h>

namespace Platform {

QVariantMap embeddedInfoPlist(const QString &executablePath)
{
    QFile file(executablePath);
    if (!file.open(QIODevice::ReadOnly)) return {};
    const QByteArray header = file.read(sizeof(Elf64_Ehdr));
    if (header.size() < qsizetype(sizeof(Elf64_Ehdr)) || !header.startsWith(QByteArray(ELFMAG, SELFMAG))
        || header[EI_CLASS] != ELFCLASS64 || header[EI_DATA] != ELFDATA2LSB)
        return {};
    Elf64_Ehdr eh;
    std::memcpy(&eh, header.constData(), sizeof(eh));
    if (eh.e_shentsize != sizeof(Elf64_Shdr) || eh.e_shnum == 0 || eh.e_shnum > 4096 || eh.e_shstrndx >= eh.e_shnum)
        return {};
    if (!file.seek(qint64(eh.e_shoff))) return {};
    const QByteArray table = file.read(qint64(eh.e_shnum) * qint64(sizeof(Elf64_Shdr)));
    if (table.size() != qsizetype(eh.e_shnum) * qsizetype(sizeof(Elf64_Shdr))) return {};
    auto section = [&](int i) {
        Elf64_Shdr sh;
        std::memcpy(&sh, table.constData() + qsizetype(i) * qsizetype(sizeof(Elf64_Shdr)), sizeof(sh));
        return sh;
    };
    const Elf64_Shdr names = section(eh.e_shstrndx);
    if (names.sh_size > (1u << 20) || !file.seek(qint64(names.sh_offset))) return {};
    const QByteArray nameTable = file.read(qint64(names.sh_size));
    for (int i = 0; i < eh.e_shnum; ++i) {
        const Elf64_Shdr sh = section(i);
        if (sh.sh_name >= quint64(nameTable.size())) continue;
        if (qstrcmp(nameTable.constData() + sh.sh_name, "__info_plist") != 0) continue;
        if (sh.sh_size == 0 || sh.sh_size > (1u << 20) || !file.seek(qint64(sh.sh_offset))) return {};
        QByteArray bytes = file.read(qint64(sh.sh_size));
        const qsizetype end = bytes.indexOf('\0');
        if (end >= 0) bytes.truncate(end);
        return plistFromData(bytes).toMap();
    }
    return {};
}

} // namespace Platform
