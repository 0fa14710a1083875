"""doc"""
'\N{LATIN SMALL LETTER A}\u00e9\U0001F600'
b"\xff" rb"\q"
