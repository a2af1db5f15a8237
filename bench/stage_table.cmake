# SPDX-License-Identifier: GPL-3.0-or-later
# The stage table (bench/stage-table.sh): a plain program, not a Google
# Benchmark one, since it times the steps inside one whole run.
if(QM_BUILD_APP)
    add_executable(stage_table ${CMAKE_CURRENT_LIST_DIR}/stage_table.cpp)
    target_link_libraries(stage_table PRIVATE qm_engine qm_export qm_imageio)
endif()
