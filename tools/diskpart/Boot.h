#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

// The BIOS boot code that CONVERT MBR puts on a disk: GRUB for i386-pc,
// "embedded". GRUB's boot.img goes into the MBR's code area (bytes 0-439)
// and a core.img that carries its own configuration into the sectors right
// behind the MBR (from sector 1 on, before the first partition, which the
// 1 MiB alignment puts at sector 2048). Nothing goes on the volume. The
// loader starts /bootmgr from partition 1 of the very disk the firmware
// started it from, or ends in a message on screen when there is none. See
// README.md for the why.
//
// The rule parts (what bytes go where, the configuration, the arguments of
// grub-mkimage) are plain functions; MakeBiosLoader and WriteBiosLoader do
// the reading, running and writing.
namespace diskpart {

constexpr int SectorSize = 512;
// Bytes 0-439 of the MBR are code; the disk signature and the partition
// table follow.
constexpr int MbrCodeSize = 440;

// Where GRUB's images and modules for BIOS (Debian's grub-pc-bin) live.
QString GrubPcDirectory();

// The configuration built into core.img. GRUB's kernel runs it line by
// line (no conditions), going on after a failed line: when the ntldr
// loader starts /bootmgr, `boot` never returns; otherwise the message is
// shown and the computer restarts at Enter.
QString LoaderConfig();

// The text shown under BIOS when the volume has no /bootmgr.
QString MissingBootmgrMessage();

// The prefix that makes GRUB's root "partition 1 of the boot disk": GRUB
// fills an empty disk in a prefix with the BIOS drive it was started from
// (the one the firmware passed in DL).
QString LoaderPrefix();

// The modules core.img needs: disk access through the BIOS, the MBR table,
// FAT, and the commands of LoaderConfig (each in the module of its name).
QStringList LoaderModules();

// The arguments that make core.img: grub-mkimage `program`, the modules from
// `grubDirectory`, the configuration file, the output file.
QStringList CoreImageArguments(const QString& program, const QString& grubDirectory,
    const QString& configFile, const QString& outputFile);

// MBR code from GRUB's boot.img: its bytes 0-439, with the jump over the
// boot drive check replaced by two NOPs as grub-bios-setup does for a hard
// disk (a BIOS that passes a floppy number in DL gets 0x80). boot.img loads
// core.img from sector 1 of the boot drive as it comes (its kernel sector is
// 1, its boot drive 0xff: the one in DL). Throws platform::Error when the
// image is not laid out like that.
QByteArray MbrCodeFromBootImage(const QByteArray& bootImage);

// core.img as it goes to sectors 1 to n: padded with zeros to whole
// sectors. Its first sector (GRUB's diskboot) must load the other n - 1
// from sector 2 on, as grub-mkimage lays it out for sector 1. Throws
// platform::Error otherwise.
QByteArray CoreSectors(const QByteArray& coreImage);

// `sector` (the MBR as it is on the disk) with bytes 0-439 from `code`; the
// disk signature, the partition table and the 0x55AA mark stay.
QByteArray WithMbrCode(const QByteArray& sector, const QByteArray& code);

// Why a loader of `coreSectors` sectors cannot go before the first
// partition, which may start at `firstUsableSector` at the earliest; empty
// when it fits.
QString GapProblem(qint64 coreSectors, quint64 firstUsableSector);

// The whole boot code: MbrCode for bytes 0-439 of the MBR, Core for
// sectors 1 to Core.size() / SectorSize.
struct BiosLoader {
    QByteArray MbrCode;
    QByteArray Core;
};

// Reads boot.img and makes core.img with grub-mkimage, both from Debian's
// installed GRUB. Throws platform::Error naming what failed.
BiosLoader MakeBiosLoader();

// Writes the loader to the disk open at `fd` (`node` for the messages):
// core.img into sectors 1..n, then the MBR code into sector 0 around its
// table. Throws platform::Error when the loader does not fit before
// `firstUsableSector` or a write fails; nothing is written when it does
// not fit.
void WriteBiosLoader(int fd, const QString& node, const BiosLoader& loader, quint64 firstUsableSector);

} // namespace diskpart
