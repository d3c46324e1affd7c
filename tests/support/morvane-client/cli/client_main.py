# the client's own module
