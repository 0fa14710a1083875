// The seam between the FAT library and the storage below it.
//
// The library does no I/O of its own: the user of the library defines these
// functions once (the filesystem glue routes each call by `drv`, the pointer
// stored in the volume's FATFS record, to the flash drive, the SD card or a
// Python block device). Sectors are always 512 bytes.
#pragma once

#include "lib/fatfs/ff.h"

// Disk status bits.
typedef BYTE DSTATUS;
#define STA_NOINIT 0x01  // not initialised: the volume must be mounted again
#define STA_NODISK 0x02  // no medium
#define STA_PROTECT 0x04 // write-protected: every writing call fails with FR_WRITE_PROTECTED

// Results of the sector calls.
typedef enum {
    RES_OK = 0,
    RES_ERROR,   // becomes FR_DISK_ERR
    RES_WRPRT,   // write-protected medium
    RES_NOTRDY,
    RES_PARERR   // bad parameter (no such drive)
} DRESULT;

// disk_ioctl commands sent by the library.
#define CTRL_SYNC 0        // finish pending writes
#define GET_SECTOR_COUNT 1 // LBA_t: sectors on the medium
#define GET_SECTOR_SIZE 2  // WORD: bytes per sector (only 512 is accepted)
#define GET_BLOCK_SIZE 3   // DWORD: erase block in sectors (mkfs aligns the data area to it)
#define CTRL_TRIM 4        // not sent
// Codes the library never sends; glue that routes disk_initialize and
// disk_status through a single ioctl switch may use them.
#define IOCTL_INIT 5
#define IOCTL_STATUS 6

// Defined by the user of the library.
DSTATUS disk_initialize(void *drv);
DSTATUS disk_status(void *drv);
DRESULT disk_read(void *drv, BYTE *buff, LBA_t sector, UINT count);
DRESULT disk_write(void *drv, const BYTE *buff, LBA_t sector, UINT count);
DRESULT disk_ioctl(void *drv, BYTE cmd, void *buff);
DWORD get_fattime(void); // FAT-packed local time: year-1980 <<25 | month<<21 | day<<16 | h<<11 | m<<5 | s/2
DWORD make_volid(void);  // serial number for a new volume
