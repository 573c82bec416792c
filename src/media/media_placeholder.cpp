namespace tavrin {}
