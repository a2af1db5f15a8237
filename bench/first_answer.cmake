# SPDX-License-Identifier: GPL-3.0-or-later
# The first answer outside the window (bench/first_answer.cpp): a plain
# program, as the stage table is, timing the reduced copy's run and the
# cancel of a full-size one.
if(QM_BUILD_APP)
    add_executable(first_answer ${CMAKE_CURRENT_LIST_DIR}/first_answer.cpp)
    target_link_libraries(first_answer PRIVATE qm_engine qm_imageio qm_export)
endif()
