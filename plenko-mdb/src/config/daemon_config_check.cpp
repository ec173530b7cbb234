/*
 * Gathers the problems of four tables into one list; a problem in one table does not stop the
 * checks of the next.
 */
#include "plenko-mdb/src/config/daemon_config_check.hpp"

#include <iterator>

namespace plenko {

ConfigProblems check_daemon_config(const Config& config) {
    ConfigProblems problems = check_ostrum(config.ostrum);
    // `more` is a copy, since initializer-list elements are const and could not be moved from.
    for (ConfigProblems more : {check_transport(config.transport), check_card_reader(config.card_reader),
                                check_metrics(config.metrics)}) {
        problems.insert(problems.end(), std::make_move_iterator(more.begin()),
                        std::make_move_iterator(more.end()));
    }
    return problems;
}

}  // namespace plenko
