/* Gathers the static data of the firmware libraries (libtarvik_*.a) into
   sections of their own, so that a reboot of the virtual board can restore
   their initial image and zero their bss. Host-side code keeps its data in
   the ordinary sections and survives the reboot. Relocation-read-only data
   (.data.rel.ro*) is never written after start-up and stays where it is. */
SECTIONS
{
  .tarvik_fw_data :
  {
    __tarvik_fw_data_start = .;
    *libtarvik_*.a:*(.data .data.rel .data.rel.local .data.rel.local.* .data.rel.[!r]* .data.[!r]*)
    __tarvik_fw_data_end = .;
  }
}
INSERT AFTER .data;
SECTIONS
{
  .tarvik_fw_bss (NOLOAD) :
  {
    __tarvik_fw_bss_start = .;
    *libtarvik_*.a:*(.bss .bss.* COMMON)
    __tarvik_fw_bss_end = .;
  }
}
INSERT AFTER .bss;
