cmake_minimum_required(VERSION 3.25)
# Puts the page together: the static folder (index.html, style.css, app.js, worker.js, dez-core.js with the
# module inlined, dez-api.js, fflate.js), dez.mjs, and dez.html, the page with everything inlined and the
# worker made from a Blob, for file:// with no server. Run by the build with CORE, SRC, FFLATE, OUT, VERSION.
file(MAKE_DIRECTORY ${OUT})
file(READ ${CORE} core)
file(READ ${FFLATE} fflate)
file(READ ${SRC}/dez-api.js api)
file(READ ${SRC}/worker.js worker)
file(READ ${SRC}/app.js app)
file(READ ${SRC}/style.css style)
file(READ ${SRC}/index.html page)
file(READ ${SRC}/dez.mjs.in mjs)
string(REPLACE "DEZ_VERSION" "${VERSION}" page "${page}")

file(WRITE ${OUT}/dez-core.js "${core}")
file(WRITE ${OUT}/fflate.js "${fflate}")
file(WRITE ${OUT}/dez-api.js "${api}")
file(WRITE ${OUT}/worker.js "${worker}")
file(WRITE ${OUT}/app.js "${app}")
file(WRITE ${OUT}/style.css "${style}")

string(REPLACE "/*DEZ_CORE*/" "${core}" mjs "${mjs}")
string(REPLACE "/*DEZ_API*/" "${api}" mjs "${mjs}")
file(WRITE ${OUT}/dez.mjs "${mjs}")

# index.html loads its parts by name; dez.html holds them. The worker's source sits in a script
# element that is not run, as text; "</script" inside it would end the element early.
set(worker_all "${core}\n${fflate}\n${api}\n${worker}")
string(REPLACE "</script" "<\\/script" worker_all "${worker_all}")
string(REPLACE "</script" "<\\/script" app_inline "${app}")
string(REPLACE "<!--DEZ_WORKER-->" "" static "${page}")
file(WRITE ${OUT}/index.html "${static}")
string(REPLACE "<link rel=\"stylesheet\" href=\"style.css\">" "<style>\n${style}</style>" single "${page}")
string(REPLACE "<script src=\"app.js\"></script>" "<script>\n${app_inline}</script>" single "${single}")
string(REPLACE "<!--DEZ_WORKER-->" "<script type=\"text/plain\" id=\"dez-worker-source\">\n${worker_all}</script>"
       single "${single}")
file(WRITE ${OUT}/dez.html "${single}")
