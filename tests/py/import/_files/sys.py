shadow = "the drive's sys"
