
 **************************************************************************
 *                        TM-align (Version 20190822)                     *
 * An algorithm for protein structure alignment and comparison            *
 * Based on statistics:                                                   *
 *       0.0 < TM-score < 0.30, random structural similarity              *
 *       0.5 < TM-score < 1.00, in about the same fold                    *
 * Reference: Y Zhang and J Skolnick, Nucl Acids Res 33, 2302-9 (2005)    *
 * Please email your comments and suggestions to: zhng@umich.edu          *
 **************************************************************************

Name of Chain_1: 1ldmA.pdb                                         
Name of Chain_2: 2e37C.pdb                                         
Length of Chain_1:  329 residues
Length of Chain_2:  310 residues

Aligned length=  305, RMSD=   2.68, Seq_ID=n_identical/n_aligned= 0.367
TM-score= 0.84479 (if normalized by length of Chain_1)
TM-score= 0.89342 (if normalized by length of Chain_2)
(You should use TM-score normalized by length of the reference protein)

(":" denotes aligned residue pairs of d < 5.0 A, "." denotes other aligned residues)
ATLKDKLIGHLATSQEPRSYNKITVVGVGAVGMACAISILMKDLADEVALVDVMEDKLKGEMMDLQHGSLFLHTAKIVSGKDYSVSAGSKLVVITAGARQQEG-ESRLNLVQRNVNIFKFIIPNIVKHSPDCIILVVSNPVDVLTYVAWKLSGLPMHRIIGSGCNLDSARFRYLMGERLGVHSCSCHGWVIGEHGDSVPSVWSGMNVASIKLHPLDGT----NKDKQDWKKLHKDVVDSAYEVIKLKGYTSWAIGLSVADLAETIMKNLCRVHPVSTMVKDFYGIKDNVFLSLPCVLNDHGISNIVKMKLKPNEEQQLQKSATTLWDIQKDLKF
                    ::::::::::::::::::::::::::::::::::::::::::::::::::::::.::::: :::::::::::::::::....  .....::::::::::::::::::::::::::::::::::::::::::::::::::::::::::::::::::::::::::::::::::::::::::::::::::::::::....     ...:::::::::::::::::::::::::::::::::::::::::::::::::::::::::::: :::::::::::::::::::::::::::::::::::::::::::::::.
--------------------MKVGIVGSGMVGSATAYALALLGVAREVVLVDLDRKLAQAHAEDILHATPFAHPVWVRAG-SYGDLEGARAVVLAAGVAQRP-GETRLQLLDRNAQVFAQVVPRVLEAAPEAVLLVATNPVDVMTQVAYRLSGLPPGRVVGSGTILDTARFRALLAEYLRVAPQSVHAYVLGEHGDSEVLVWSSAQVGGVPLLEFAE-ARGRALSPEDRARIDEGVRRAAYRIIEGKGATYYGIGAGLARLVRAILTDEKGVYTVSAFTPEVEGV-LEVSLSLPRILGAGGVEGTVYPSLSPEEREALRRSAEILKEAAFALGF

