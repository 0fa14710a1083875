which = "inside the folder"
