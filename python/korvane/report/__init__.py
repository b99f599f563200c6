"""korvane's report pages: report.html of a korvane-search query directory and index.html of a
run (korvane-search and tools/korvane_report.py).

    pages          report.html and index.html put together and written (write_report, write_index)
    query_data     everything a query's page shows, as plain data (its JSON block too)
    reading        the query directory's files read and cleaned for the page
    library_files  what the page takes from the template library; where the 3D viewer is
    hit_map        the SVG hit map
    hit_table      the sortable hit table
    alignments     the alignments of the top hits
    command_line   korvane_report.py's options
    report.css, sort.js, viewer.js   the style sheet and scripts inside every page
"""
