if x:
	if y:
		pass
  # comment
else:
    z = \
        1
