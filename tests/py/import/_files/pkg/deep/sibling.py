name = "sibling of " + __name__
