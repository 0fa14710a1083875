# exit: 5
# A status beyond 8 bits keeps only its low byte (261 is 5), so no status can
# pose as a reload or an exception.
raise SystemExit(261)
