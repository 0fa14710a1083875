which = "the file beside the folder"
