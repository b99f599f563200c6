
 **************************************************************************
 *                        TM-align (Version 20190822)                     *
 * An algorithm for protein structure alignment and comparison            *
 * Based on statistics:                                                   *
 *       0.0 < TM-score < 0.30, random structural similarity              *
 *       0.5 < TM-score < 1.00, in about the same fold                    *
 * Reference: Y Zhang and J Skolnick, Nucl Acids Res 33, 2302-9 (2005)    *
 * Please email your comments and suggestions to: zhng@umich.edu          *
 **************************************************************************

Name of Chain_1: 2ewdA.pdb                                         
Name of Chain_2: 2ldxA.pdb                                         
Length of Chain_1:  317 residues
Length of Chain_2:  331 residues

Aligned length=  311, RMSD=   2.27, Seq_ID=n_identical/n_aligned= 0.296
TM-score= 0.91104 (if normalized by length of Chain_1)
TM-score= 0.87433 (if normalized by length of Chain_2)
(You should use TM-score normalized by length of the reference protein)

(":" denotes aligned residue pairs of d < 5.0 A, "." denotes other aligned residues)
-------------M--IERRKIAVIGSGQIGGNIAYIVGKDNLA-DVVLFDIAEGIPQGKALDITHSMVMFGSTSKVIGTDDYADISGSDVVIITASIPGRPKDDRSELLFGNARILDSVAEGVKKYCPNAFVICITNPLDVMVSHFQKVSGLPHNKVCGMAGVLDSSRFRTFIAQHFGVNASDVSANVIGGHGDGMVPATSSVSVGG---VPLSSFIKQGLITQEQIDEIVCHTRIAWKEVADNLKTGTAYFAPAAAAVKMAEAYLKDKKAVVPCSAFCSNHYGVK-GIYMGVPTIIGKNGVEDILELDLTPLEQKLLGESINEVNTISKVLDNAP
             .  .::::::::::::::::::::::::::: ::::::::::::::::::::::::: :::::::::::::::::::::::::::.::.::::::::::::::::::::::::::::::::::::::::::::::::::::::::::::::::::::::::::::::::::::::::::::::::::::::::::   :::::::. ....:::::::::::::::::::::: :: ::::::::::::::::::::::::::::::::::::: :::::::::::::::::::::::::::::::::::::::::::  :.::
STVKEQLIQNLVPEDKLSRCKITVVGVGDVGMACAISILLKGLADELALVDADTDKLRGEALDLQHGSLF-LSTPKIVFGKDYNVSANSKLVIITAGARMVSGQTRLDLLQRNVAIMKAIVPGVIQNSPDCKIIVVTNPVDILTYVVWKISGFPVGRVIGSGCNLDSARFRYLIGEKLGVNPTSCHGWVLGEHGDSSVPIWSGVNVAGVTLKSLNPAIG-TDKNKQHWKNVHKQVVEGGYEVLDMK-GY-TSWAIGLSVTDLARSILKNLKRVHPVTTLVKGFHGIKEEVFLSIPCVLGESGITDFVKVNMTAEEEGLLKKSADTLWNMQK--NLEL

