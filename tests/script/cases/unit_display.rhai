// unit prints as nothing; its debug form is ()
[`a${()}b`, ().to_string(), "x" + (), ().to_debug(), ()]
