shadow = "the drive's json"
